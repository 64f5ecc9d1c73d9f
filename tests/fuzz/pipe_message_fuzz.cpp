// The command pipe's message decoding: the shared checks of every pipe reader, then what is
// particular to reading all that the writers wrote as one buffer.
#include "FuzzCheck.h"
#include "PipeMessage.h"
#include "PipeReaderCheck.h"

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The server reads until every writer has closed, then decodes the bytes as one buffer.
std::vector<nlohmann::json> readAsOneBuffer(const std::vector<std::string>& pieces) {
    std::string bytes;
    for (const std::string& piece : pieces) {
        bytes += piece;
    }
    return kp::pipe_message::decodeAll(bytes);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    kp::fuzz::checkPipeReader(data, size, readAsOneBuffer);

    // One message alone decodes the same either way.
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    if (const auto single = kp::pipe_message::decode(bytes)) {
        FUZZ_CHECK(single->is_object());
        FUZZ_CHECK(kp::pipe_message::decodeAll(bytes) == std::vector<nlohmann::json>{*single},
                   kp::fuzz::describe({*single}));
    }
    return 0;
}
