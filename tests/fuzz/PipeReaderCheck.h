#pragma once

#include "FuzzCheck.h"
#include "PipeMessage.h"

#include <fuzzer/FuzzedDataProvider.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

// What every reader of the command pipe must do, however it cuts bytes into messages. A reader is
// given as a function from the pieces that reads of the pipe delivered, in order, to the messages
// it took out of them; a fuzz target for another reader needs only that function.
namespace kp::fuzz {

using PipeReader = std::function<std::vector<nlohmann::json>(const std::vector<std::string>& pieces)>;

inline std::string describe(const std::vector<nlohmann::json>& messages) {
    std::string text;
    for (const auto& m : messages) {
        text += "  " + escaped(m.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace)) + "\n";
    }
    return text.empty() ? "  (none)" : text;
}

// Cuts the input into pieces, reads them, and checks: every message is a JSON object; the same
// bytes in one piece give the same messages; the messages, written back to back as writers send
// them, read back as the same messages. Returns the messages for the caller's own checks.
inline std::vector<nlohmann::json> checkPipeReader(const std::uint8_t* data, std::size_t size,
                                                   const PipeReader& read) {
    FuzzedDataProvider input(data, size);
    std::vector<std::string> pieces;
    std::string whole;
    while (input.remaining_bytes() > 0) {
        pieces.push_back(input.ConsumeBytesAsString(input.ConsumeIntegralInRange<std::size_t>(1, 64)));
        whole += pieces.back();
    }
    const std::vector<nlohmann::json> messages = read(pieces);
    for (const auto& message : messages) {
        FUZZ_CHECK(message.is_object(), describe(messages));
    }
    const std::vector<nlohmann::json> inOnePiece = read({whole});
    FUZZ_CHECK(inOnePiece == messages,
               "  in pieces:\n" + describe(messages) + "\n  in one piece:\n" + describe(inOnePiece));

    std::string written;
    for (const auto& message : messages) {
        written += message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    const std::vector<nlohmann::json> reread = read({written});
    FUZZ_CHECK(reread == messages,
               "  written:\n" + describe(messages) + "\n  read back:\n" + describe(reread));
    return messages;
}

} // namespace kp::fuzz
