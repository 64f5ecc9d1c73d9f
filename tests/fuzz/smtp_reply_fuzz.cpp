// The SMTP reply reader, fed the server's bytes in pieces of any size, against a reading of the
// whole byte stream at once: lines end at CR LF; a reply ends with its first final line, one that
// begins with three digits followed by a blank or by nothing; its code is those digits.
#include "FuzzCheck.h"
#include "mail/SmtpReplyReader.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

bool isFinalLine(std::string_view line) {
    const auto digit = [&](std::size_t i) { return line[i] >= '0' && line[i] <= '9'; };
    return line.size() >= 3 && digit(0) && digit(1) && digit(2) && (line.size() == 3 || line[3] == ' ');
}

std::vector<kp::SmtpReply> referenceReplies(std::string_view stream) {
    std::vector<kp::SmtpReply> replies;
    std::size_t replyStart = 0;
    std::size_t lineStart = 0;
    for (std::size_t i = 0; i + 1 < stream.size(); ++i) {
        if (stream[i] != '\r' || stream[i + 1] != '\n') {
            continue;
        }
        const std::string_view line = stream.substr(lineStart, i - lineStart);
        lineStart = i + 2;
        if (isFinalLine(line)) {
            replies.push_back({std::stoi(std::string(line.substr(0, 3))),
                               std::string(stream.substr(replyStart, lineStart - replyStart))});
            replyStart = lineStart;
        }
        ++i;
    }
    return replies;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    FuzzedDataProvider input(data, size);
    kp::SmtpReplyReader reader;
    std::string stream;
    std::vector<kp::SmtpReply> replies;
    while (input.remaining_bytes() > 0) {
        const std::string piece =
            input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(1, 48));
        stream += piece;
        reader.feed(piece);
        kp::SmtpReply reply;
        kp::SmtpReplyReader::Take taken;
        while ((taken = reader.take(reply)) == kp::SmtpReplyReader::Take::Reply) {
            replies.push_back(reply);
        }
        FUZZ_CHECK(taken == kp::SmtpReplyReader::Take::More, "far below the size limit");
    }

    const std::vector<kp::SmtpReply> wanted = referenceReplies(stream);
    FUZZ_CHECK(replies.size() == wanted.size(), "  stream: \"" + kp::fuzz::escaped(stream) + "\"\n  got " +
                                                    std::to_string(replies.size()) + " replies, wanted " +
                                                    std::to_string(wanted.size()));
    for (std::size_t i = 0; i < replies.size(); ++i) {
        FUZZ_CHECK(replies[i].code == wanted[i].code,
                   "  reply " + std::to_string(i) + ": \"" + kp::fuzz::escaped(replies[i].text) + "\"");
        FUZZ_CHECK_TEXT(replies[i].text, wanted[i].text);
    }
    return 0;
}
