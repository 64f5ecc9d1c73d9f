#pragma once

#include <nlohmann/json.hpp>

#include <QDeadlineTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <deque>
#include <string>

namespace kp {

// Sends command messages ("read", "email") to the server's pipe without ever blocking the window.
// Each message is one open-write-close. Between two messages the server briefly has the pipe
// closed, so a message that finds no reader is tried again for a while, then dropped silently.
// Messages keep their order. Main thread only; owned by the AppDelegate.
class PipeClient : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kRetryFor{2000};
    static constexpr std::chrono::milliseconds kRetryEvery{25};

    explicit PipeClient(std::string pipePath, QObject* parent = nullptr,
                        std::chrono::milliseconds retryFor = kRetryFor);

    // Queues the message and makes the first attempt at once.
    void setPipe(const nlohmann::json& message);
    [[nodiscard]] bool idle() const { return pending_.empty(); }

Q_SIGNALS:
    // The message reached a reader, or was dropped after the retry time.
    void messageDone(bool delivered);

private:
    struct Pending {
        nlohmann::json message;
        QDeadlineTimer deadline;
    };
    void drain();

    std::string pipePath_;
    std::chrono::milliseconds retryFor_;
    std::deque<Pending> pending_;
    QTimer retry_;
};

} // namespace kp
