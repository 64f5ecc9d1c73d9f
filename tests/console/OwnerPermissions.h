#pragma once

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kp::test {

// Lets a test that runs as root meet file permissions as an ordinary owner does: for its scope,
// the calling thread (and any thread it starts meanwhile) loses the capabilities that read and
// write past them, so a read-only directory is read-only. Without those capabilities it does
// nothing.
class OwnerPermissions {
public:
    OwnerPermissions() {
        if (::syscall(SYS_capget, &header_, saved_) != 0) {
            return;
        }
        __user_cap_data_struct reduced[2] = {saved_[0], saved_[1]};
        reduced[0].effective &= ~((1U << CAP_DAC_OVERRIDE) | (1U << CAP_DAC_READ_SEARCH));
        active_ = ::syscall(SYS_capset, &header_, reduced) == 0;
    }
    ~OwnerPermissions() {
        if (active_) {
            ::syscall(SYS_capset, &header_, saved_);
        }
    }
    OwnerPermissions(const OwnerPermissions&) = delete;
    OwnerPermissions& operator=(const OwnerPermissions&) = delete;

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

} // namespace kp::test
