// The store line parser, the line splitting of the readers and the Date reading against plain
// readings of the same rules; and a line written by the receiver's formatter reads back as written.
#include "FuzzCheck.h"
#include "ReferenceStore.h"
#include "StoreFormat.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// Shows an optional event as its four escaped, quoted fields, or "no event", for checkParse's
// failure message.
std::string describe(const std::optional<kp::EventView>& event) {
    if (!event) {
        return "no event";
    }
    return "\"" + kp::fuzz::escaped(event->Date) + "\" \"" + kp::fuzz::escaped(event->Priority) + "\" \"" +
           kp::fuzz::escaped(event->Host) + "\" \"" + kp::fuzz::escaped(event->Message) + "\"";
}

// The parser and the reference must agree on whether the line is an event at all; when they give
// one, each field must be equal and both Date readings must agree.
void checkParse(std::string_view line) {
    const auto got = kp::parseStoreLine(line);
    const auto wanted = kp::fuzz::referenceParse(line);
    FUZZ_CHECK(got.has_value() == wanted.has_value(),
               "  line: \"" + kp::fuzz::escaped(line) + "\"\n  got: " + describe(got));
    if (got) {
        FUZZ_CHECK_TEXT(got->Date, wanted->Date);
        FUZZ_CHECK_TEXT(got->Priority, wanted->Priority);
        FUZZ_CHECK_TEXT(got->Host, wanted->Host);
        FUZZ_CHECK_TEXT(got->Message, wanted->Message);
        // Both readings take got->Date, so a mismatch here lies in date reading alone, not in how
        // the fields were split.
        const double seconds = kp::dateSeconds(got->Date);
        const double wantedSeconds = kp::fuzz::referenceDateSeconds(got->Date);
        FUZZ_CHECK(kp::fuzz::sameSeconds(seconds, wantedSeconds),
                   "  date: \"" + kp::fuzz::escaped(got->Date) + "\"\n  got: " + std::to_string(seconds) +
                       "\n  wanted: " + std::to_string(wantedSeconds));
    }
}

// Each '\n' ends a line, even an empty one, and '\r' stays in the line; trailing text without '\n'
// is a last line, but an empty tail is dropped: "a\n" gives {"a"}, "a\n\n" gives {"a", ""}, empty
// content gives none.
std::vector<std::string> splitLines(std::string_view content) {
    std::vector<std::string> lines;
    std::string current;
    for (const char c : content) {
        if (c == '\n') {
            lines.push_back(std::move(current));
            // A moved-from string has an unspecified value, so it is cleared before the next line
            // builds on it.
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        lines.push_back(std::move(current));
    }
    return lines;
}

// forEachLineIn must yield exactly splitLines' lines; each line then goes through checkParse, so
// parsing is also tried on inputs with no '\n'.
void checkLines(std::string_view content) {
    const std::vector<std::string> wanted = splitLines(content);
    std::vector<std::string> inMemory;
    kp::forEachLineIn(content, [&](std::string_view line) { inMemory.emplace_back(line); });
    FUZZ_CHECK(inMemory == wanted, "  content: \"" + kp::fuzz::escaped(content) + "\"");
    for (const std::string& line : wanted) {
        checkParse(line);
    }
}

// What the receiver can write: no delimiter in the first three fields, no line end in the message,
// none of them empty.
bool storable(const kp::EventRecord& r) {
    // A field passes when it is non-empty and holds none of the given delimiter characters.
    const auto clean = [](const std::string& text, std::string_view delimiters) {
        return !text.empty() && text.find_first_of(delimiters) == std::string::npos;
    };
    // Commas stay allowed in Message, so the round trip below needs a message with commas to read
    // back whole after the third comma.
    return clean(r.Date, ",\r\n") && clean(r.Priority, ",\r\n") && clean(r.Host, ",\r\n") &&
           clean(r.Message, std::string_view("\r\n", 2));
}

// The same bytes are read again as a record: Date, Priority and Host take random lengths up to 24,
// 32 and 64 characters, and Message takes the rest. Records the receiver could not write are
// skipped.
void checkRoundTrip(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    kp::EventRecord record;
    record.Date = input.ConsumeRandomLengthString(24);
    record.Priority = input.ConsumeRandomLengthString(32);
    record.Host = input.ConsumeRandomLengthString(64);
    record.Message = input.ConsumeRemainingBytesAsString();
    if (!storable(record)) {
        return;
    }
    const std::string line = kp::storeLine(record);
    // storeLine must give exactly one '\n', and it must be the last character.
    FUZZ_CHECK(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
    const auto read = kp::parseStoreLine(line);
    FUZZ_CHECK(read.has_value() && read->toRecord() == record, "  line: \"" + kp::fuzz::escaped(line) + "\"");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    // Each input is tried as one line, then split into lines, then read as a record.
    checkParse(bytes);
    checkLines(bytes);
    checkRoundTrip(data, size);
    return 0;
}
