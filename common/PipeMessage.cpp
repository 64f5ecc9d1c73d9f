/*
 * Encodes, sends and decodes JSON command messages on the named pipe, and cuts a byte stream
 * shared by several writers into whole flat JSON objects. PipeMessageSplitter works one byte at a
 * time: step dispatches on state_ to the scan methods, keep copies bytes into pending_ up to
 * limit_, and complete emits a candidate only after nlohmann::json::accept checks it whole. On a
 * structural error, fail rescans once from the first '{' seen inside a string, so a message cut
 * off mid-string does not swallow the next one. feed may be called across reads; finish closes the
 * stream.
 */
#include "PipeMessage.h"

#include "FileIo.h"
#include "UniqueFd.h"

#include <fcntl.h>

#include <cerrno>
#include <chrono>
#include <utility>

namespace kp::pipe_message {

std::optional<nlohmann::json> decode(std::string_view bytes) {
    auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

std::vector<nlohmann::json> decodeAll(std::string_view bytes) {
    PipeMessageSplitter splitter;
    std::vector<std::string> texts;
    splitter.feed(bytes, texts);
    // finish drops an unterminated trailing object, so only objects complete within `bytes` are
    // returned; texts that fail decode are skipped without notice.
    splitter.finish(texts);
    std::vector<nlohmann::json> messages;
    for (const auto& text : texts) {
        if (auto message = decode(text)) {
            messages.push_back(std::move(*message));
        }
    }
    return messages;
}

std::string command(const nlohmann::json& message) {
    auto it = message.find(kCommandKey);
    if (it == message.end() || !it->is_string()) {
        return {};
    }
    return it->get<std::string>();
}

nlohmann::json readCommand() {
    return nlohmann::json{{kCommandKey, kRead}};
}

bool send(const std::string& pipePath, const nlohmann::json& message) {
    // O_NONBLOCK: opening a FIFO without a reader fails at once (ENXIO) instead of hanging.
    UniqueFd fd(::open(pipePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // A reader that does not read for that long is stuck; the sender must not be.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // O_NONBLOCK stays set on the descriptor, so a full pipe makes writeAll wait for room until
    // the deadline rather than block.
    return writeAll(fd.get(), text, deadline) == 0;
}

} // namespace kp::pipe_message

namespace kp {
namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool isLetterOrDigit(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// What a number or true/false/null is made of; whether it is one is left to the final check.
bool isScalarByte(char c) {
    return isLetterOrDigit(c) || c == '-' || c == '+' || c == '.';
}

} // namespace

PipeMessageSplitter::PipeMessageSplitter(std::size_t messageLimit) : limit_(messageLimit) {}

void PipeMessageSplitter::feed(std::string_view bytes, std::vector<std::string>& messages) {
    for (const char c : bytes) {
        step(c, position_++, messages);
    }
}

void PipeMessageSplitter::finish(std::vector<std::string>& messages) {
    if (state_ != State::Outside) {
        // At end of input an open candidate counts as broken, which still allows the second look
        // from its first brace inside a string.
        fail(position_, messages);
    }
    if (state_ != State::Outside) {
        dropCandidate(); // what the second look began is unfinished too
    }
}

PipeMessageSplitter::Counts PipeMessageSplitter::takeCounts() {
    return std::exchange(counts_, Counts{});
}

void PipeMessageSplitter::begin(std::uint64_t position) {
    state_ = State::ObjectOpen;
    inArray_ = false;
    escaped_ = false;
    // pending_ keeps the opening brace so accept sees a whole object; length_ goes on counting
    // bytes even after pending_ is dropped for size.
    pending_.assign(1, '{');
    length_ = 1;
    discarding_ = false;
    start_ = position;
    braceInString_.reset();
}

void PipeMessageSplitter::dropCandidate() {
    counts_.skippedBytes += length_;
    pending_.clear();
    length_ = 0;
    discarding_ = false;
    braceInString_.reset();
    state_ = State::Outside;
}

void PipeMessageSplitter::fail(std::uint64_t end, std::vector<std::string>& messages) {
    // A second look, once per byte, from the first '{' inside a string: the writer of the broken
    // message may have stopped inside a string just before another writer's message.
    if (discarding_ || !braceInString_ || start_ + *braceInString_ < searchedUpTo_) {
        dropCandidate();
        return;
    }
    const std::size_t offset = *braceInString_;
    const std::string again = pending_.substr(offset);
    const std::uint64_t from = start_ + offset;
    // Setting length_ to the offset makes dropCandidate count only the bytes before that brace as
    // skipped; the rest are fed again.
    length_ = offset;
    dropCandidate();
    searchedUpTo_ = end;
    for (std::size_t i = 0; i < again.size(); ++i) {
        step(again[i], from + i, messages);
    }
}

void PipeMessageSplitter::complete(std::uint64_t end, std::vector<std::string>& messages) {
    // An oversized object is counted once its closing brace arrives, and its bytes are not added
    // to skippedBytes.
    if (discarding_) {
        ++counts_.oversized;
        length_ = 0;
        discarding_ = false;
        braceInString_.reset();
        state_ = State::Outside;
        return;
    }
    // The scan checked the structure; numbers, literals, escapes and UTF-8 are checked here, whole.
    if (!nlohmann::json::accept(pending_)) {
        fail(end, messages);
        return;
    }
    messages.push_back(std::move(pending_));
    pending_.clear();
    length_ = 0;
    braceInString_.reset();
    state_ = State::Outside;
}

void PipeMessageSplitter::step(char c, std::uint64_t position, std::vector<std::string>& messages) {
    if (state_ == State::Outside) {
        if (c == '{') {
            begin(position);
        } else if (!isBlank(c)) {
            ++counts_.skippedBytes;
        }
        return;
    }
    const bool inText = state_ == State::Key || state_ == State::String;
    if (c == '{' && !inText) {
        // Messages are flat: this '{' begins the next one, and the current one broke off.
        dropCandidate();
        begin(position);
        return;
    }
    keep(c);
    const std::uint64_t end = position + 1;
    if (inText) {
        scanText(c, end, messages);
    } else if (state_ == State::ArrayOpen || state_ == State::Value) {
        scanValue(c, end, messages);
    } else if (state_ == State::Scalar || state_ == State::AfterValue) {
        scanAfterValue(c, end, messages);
    } else {
        scanKey(c, end, messages);
    }
}

void PipeMessageSplitter::keep(char c) {
    ++length_;
    if (discarding_) {
        return;
    }
    // Past the limit, pending_ is freed and later bytes are only counted, so memory stays bounded
    // by limit_ while the scan still tracks where the object ends.
    if (length_ > limit_) {
        discarding_ = true;
        pending_.clear();
        pending_.shrink_to_fit();
        braceInString_.reset();
    } else {
        pending_.push_back(c);
    }
}

void PipeMessageSplitter::scanText(char c, std::uint64_t end, std::vector<std::string>& messages) {
    if (c == '{' && !discarding_ && !braceInString_) {
        braceInString_ = pending_.size() - 1; // escaped or not: the writer may have stopped at a '\'
    }
    if (escaped_) {
        escaped_ = false;
    } else if (c == '\\') {
        escaped_ = true;
    } else if (c == '"') {
        state_ = state_ == State::Key ? State::AfterKey : State::AfterValue;
    } else if (static_cast<unsigned char>(c) < 0x20) {
        fail(end, messages);
    }
}

void PipeMessageSplitter::scanKey(char c, std::uint64_t end, std::vector<std::string>& messages) {
    if (state_ == State::AfterKey) {
        if (c == ':') {
            state_ = State::Value;
        } else if (!isBlank(c)) {
            fail(end, messages);
        }
        return;
    }
    // ObjectOpen or NextKey
    if (c == '"') {
        state_ = State::Key;
    } else if (c == '}' && state_ == State::ObjectOpen) {
        complete(end, messages);
    } else if (!isBlank(c)) {
        fail(end, messages);
    }
}

void PipeMessageSplitter::scanValue(char c, std::uint64_t end, std::vector<std::string>& messages) {
    if (state_ == State::ArrayOpen && c == ']') {
        inArray_ = false;
        state_ = State::AfterValue;
    } else if (c == '"') {
        state_ = State::String;
    } else if (c == '[' && !inArray_) {
        inArray_ = true;
        state_ = State::ArrayOpen;
    } else if (isLetterOrDigit(c) || c == '-') {
        state_ = State::Scalar;
    } else if (!isBlank(c)) {
        fail(end, messages);
    }
}

void PipeMessageSplitter::scanAfterValue(char c, std::uint64_t end, std::vector<std::string>& messages) {
    if (state_ == State::Scalar) {
        if (isScalarByte(c)) {
            return;
        }
        // The byte that ended the scalar is then handled as the first byte after the value, so
        // "1}" closes the object.
        state_ = State::AfterValue;
    }
    if (c == ',') {
        // A comma in an array expects another value and outside one another key, so a trailing
        // comma before '}' fails in scanKey.
        state_ = inArray_ ? State::Value : State::NextKey;
    } else if (c == ']' && inArray_) {
        inArray_ = false;
    } else if (c == '}' && !inArray_) {
        complete(end, messages);
    } else if (!isBlank(c)) {
        fail(end, messages);
    }
}

} // namespace kp
