#pragma once

#include "UniqueFd.h"
#include "forward/ForwardConnection.h"

namespace kp {

// A target over UDP: one datagram per record from a connected socket. A record counts as
// delivered once the kernel took its datagram; nothing tells whether it arrived.
class UdpForwardConnection final : public ForwardConnection {
public:
    UdpForwardConnection(ForwardTarget target, const StopSignal& stop, int timeoutMs);

    bool connect() override;
    bool send(const std::vector<std::string>& records) override;
    [[nodiscard]] std::uint64_t delivered() const override { return delivered_; }
    bool finish() override;
    [[nodiscard]] const std::string& error() const override { return error_; }

private:
    bool fail(const std::string& why);

    ForwardTarget target_;
    const StopSignal& stop_;
    int timeoutMs_;
    UniqueFd fd_;
    std::uint64_t delivered_ = 0;
    std::string error_;
};

} // namespace kp
