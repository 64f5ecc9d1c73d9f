/*
 * Queues JSON messages for the server's pipe and sends them front first. A failed front is retried
 * every kRetryEvery until its own deadline, which starts when it is queued.
 */
#include "core/PipeClient.h"

#include "PipeMessage.h"

namespace kp {

PipeClient::PipeClient(std::string pipePath, QObject* parent, std::chrono::milliseconds retryFor)
    : QObject(parent), pipePath_(std::move(pipePath)), retryFor_(retryFor) {
    retry_.setSingleShot(true);
    retry_.setInterval(kRetryEvery);
    connect(&retry_, &QTimer::timeout, this, &PipeClient::drain);
}

void PipeClient::setPipe(const nlohmann::json& message) {
    pending_.push_back({message, QDeadlineTimer(retryFor_)});
    // An active timer means a drain is already due; sending now would jump the queue.
    if (!retry_.isActive()) {
        drain();
    }
}

void PipeClient::drain() {
    while (!pending_.empty()) {
        Pending& front = pending_.front();
        const bool delivered = pipe_message::send(pipePath_, front.message);
        if (!delivered && !front.deadline.hasExpired()) {
            retry_.start();
            return;
        }
        pending_.pop_front();
        Q_EMIT messageDone(delivered);
    }
}

} // namespace kp
