#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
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

// Far beyond any real message (a test mail's text): a longer one is dropped, not buffered.
inline constexpr std::size_t kMessageLimit = 1u << 20;

// The decoded object, or nothing when the bytes are empty or not a JSON object.
std::optional<nlohmann::json> decode(std::string_view bytes);

// Every message in `bytes`, in order, as one writer's whole output: garbage between them is skipped.
std::vector<nlohmann::json> decodeAll(std::string_view bytes);

// The command named by a decoded message, or an empty text when "Settings" is missing or not a text.
std::string command(const nlohmann::json& message);

nlohmann::json readCommand();

// Writes one message to the pipe without blocking when no server reads it.
// Returns false when the pipe is missing, has no reader, or the write fails.
[[nodiscard]] bool send(const std::string& pipePath, const nlohmann::json& message);

} // namespace pipe_message

// Takes the byte stream of the command pipe apart into messages as the bytes arrive, so that a
// message is handled as soon as it is complete whoever else keeps the pipe open. A message is one
// flat JSON object: its values are strings, numbers, true, false, null or arrays of those, as every
// command is. A '{' outside a string therefore always begins a new message: what one writer left
// unfinished is dropped there, and the next writer's message is not lost behind it. Bytes outside any
// object are skipped up to the next '{' and counted. A message that breaks off inside a string is
// searched once more for a '{' in that string, where a message written after the broken one begins.
//
// A pure parser with hard bounds: it holds at most one unfinished message of up to `messageLimit`
// bytes (a longer one is dropped and counted), and looks at each byte at most twice (plus the final
// check of each complete message). Used by the command-pipe thread only.
class PipeMessageSplitter {
public:
    struct Counts {
        std::uint64_t skippedBytes = 0; // garbage between messages and messages that broke off
        std::uint64_t oversized = 0;    // complete messages dropped for being longer than the limit
        bool operator==(const Counts&) const = default;
    };

    explicit PipeMessageSplitter(std::size_t messageLimit = pipe_message::kMessageLimit);

    // Appends each message that `bytes` completes to `messages`, in order, as the text of one JSON
    // object that nlohmann::json parses.
    void feed(std::string_view bytes, std::vector<std::string>& messages);
    // Every writer has closed: a message begun and not finished is skipped (after the search above).
    void finish(std::vector<std::string>& messages);
    // What was skipped or dropped since the last call.
    Counts takeCounts();

private:
    enum class State {
        Outside,    // between messages
        ObjectOpen, // after '{': a key or '}'
        NextKey,    // after ',': a key
        Key,        // inside a key
        AfterKey,   // ':'
        Value,      // a value (an element, inside an array)
        ArrayOpen,  // after '[': an element or ']'
        String,     // inside a text value
        Scalar,     // a number or true/false/null, checked whole at the end
        AfterValue, // ',' or the closing '}' (']' inside an array)
    };

    void step(char c, std::uint64_t position, std::vector<std::string>& messages);
    // Adds `c` to the message in hand, or counts it once the message outgrew the limit.
    void keep(char c);
    // One byte of a message, `end` being the stream position after it; each handles some states:
    // Key and String;
    void scanText(char c, std::uint64_t end, std::vector<std::string>& messages);
    // ObjectOpen, NextKey and AfterKey;
    void scanKey(char c, std::uint64_t end, std::vector<std::string>& messages);
    // Value and ArrayOpen;
    void scanValue(char c, std::uint64_t end, std::vector<std::string>& messages);
    // Scalar and AfterValue.
    void scanAfterValue(char c, std::uint64_t end, std::vector<std::string>& messages);
    void begin(std::uint64_t position);
    // The message in hand broke off (or failed the final check) at stream position `end`.
    void fail(std::uint64_t end, std::vector<std::string>& messages);
    void complete(std::uint64_t end, std::vector<std::string>& messages);
    void dropCandidate();

    std::size_t limit_;
    State state_ = State::Outside;
    bool inArray_ = false;
    bool escaped_ = false;
    std::string pending_;                      // the message so far, unless it outgrew the limit
    std::uint64_t length_ = 0;                 // its length, also when no longer kept
    bool discarding_ = false;                  // it outgrew the limit
    std::uint64_t start_ = 0;                  // stream position of its '{'
    std::optional<std::size_t> braceInString_; // offset of the first '{' inside one of its strings
    std::uint64_t searchedUpTo_ = 0;           // bytes before this position have had their second look
    std::uint64_t position_ = 0;               // stream position of the next byte fed
    Counts counts_;
};

} // namespace kp
