// The command pipe's reading: the shared checks of every pipe reader over the splitter the server
// reads the pipe with, then that a single message decodes the same on its own.
#include "FuzzCheck.h"
#include "PipeMessage.h"
#include "PipeReaderCheck.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The server feeds the splitter each read of the pipe as it comes and finishes when every writer
// has closed; every message the splitter hands over must parse.
std::vector<nlohmann::json> readWithSplitter(const std::vector<std::string>& pieces) {
    kp::PipeMessageSplitter splitter;
    std::vector<std::string> texts;
    for (const std::string& piece : pieces) {
        splitter.feed(piece, texts);
    }
    splitter.finish(texts);
    std::vector<nlohmann::json> messages;
    for (const std::string& text : texts) {
        auto message = nlohmann::json::parse(text, nullptr, false);
        FUZZ_CHECK(!message.is_discarded(),
                   "  the splitter handed over text that does not parse: " + kp::fuzz::escaped(text));
        messages.push_back(std::move(message));
    }
    return messages;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kp::fuzz::checkPipeReader(data, size, readWithSplitter);

    // One flat message alone is read as it decodes.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto single = kp::pipe_message::decode(bytes)) {
        FUZZ_CHECK(single->is_object());
        bool flat = true;
        for (const auto& [key, value] : single->items()) {
            flat = flat && !value.is_object() && !value.is_array();
        }
        if (flat && bytes.find('{', 1) == std::string_view::npos) {
            FUZZ_CHECK(readWithSplitter({std::string(bytes)}) == std::vector<nlohmann::json>{*single},
                       kp::fuzz::describe({*single}));
        }
    }
    return 0;
}
