#include "PipeMessage.h"

#include "UniqueFd.h"

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <sstream>

namespace kp::pipe_message {

std::optional<nlohmann::json> decode(std::string_view bytes) {
    auto parsed = nlohmann::json::parse(bytes.begin(), bytes.end(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

std::vector<nlohmann::json> decodeAll(std::string_view bytes) {
    std::vector<nlohmann::json> messages;
    std::istringstream in{std::string(bytes)};
    for (;;) {
        in >> std::ws;
        if (in.peek() == std::char_traits<char>::eof()) {
            break;
        }
        nlohmann::json value;
        try {
            in >> value;
        } catch (const nlohmann::json::exception&) {
            break;
        }
        if (!value.is_object()) {
            break;
        }
        messages.push_back(std::move(value));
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

nlohmann::json readCommand() { return nlohmann::json{{kCommandKey, kRead}}; }

bool send(const std::string& pipePath, const nlohmann::json& message) {
    // O_NONBLOCK: opening a FIFO without a reader fails at once (ENXIO) instead of hanging.
    UniqueFd fd(::open(pipePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    const std::string text = message.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            if (errno == EAGAIN) {
                pollfd p{fd.get(), POLLOUT, 0};
                if (::poll(&p, 1, 5000) <= 0) {
                    return false;
                }
                continue;
            }
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

} // namespace kp::pipe_message
