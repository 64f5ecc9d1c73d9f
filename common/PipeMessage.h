#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kp {

// Messages of the command pipe: one JSON object per open-write-close; "Settings" names the command.
namespace pipe_message {

inline constexpr const char* kCommandKey = "Settings";
inline constexpr const char* kRead = "read";
inline constexpr const char* kEmail = "email";

// The decoded object, or nothing when the bytes are empty or not a JSON object.
std::optional<nlohmann::json> decode(std::string_view bytes);

// Every message in `bytes`, in order: writers that follow each other closely may meet in one read
// of the pipe, so objects written back to back are taken apart. Stops at the first that does not
// decode as a JSON object.
std::vector<nlohmann::json> decodeAll(std::string_view bytes);

// The command named by a decoded message, or an empty text when "Settings" is missing or not a text.
std::string command(const nlohmann::json& message);

nlohmann::json readCommand();

// Writes one message to the pipe without blocking when no server reads it.
// Returns false when the pipe is missing, has no reader, or the write fails.
[[nodiscard]] bool send(const std::string& pipePath, const nlohmann::json& message);

} // namespace pipe_message
} // namespace kp
