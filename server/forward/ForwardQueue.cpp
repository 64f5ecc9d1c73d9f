#include "forward/ForwardQueue.h"

#include "forward/SegmentedForwardQueue.h"

namespace kp {

// The queue is the segmented one on disk; the interface lets the forwarder's tests give a fake.
std::unique_ptr<ForwardQueue> ForwardQueue::open(const std::string& directory, Limits limits,
                                                 std::string& error) {
    return SegmentedForwardQueue::open(directory, limits, error);
}

} // namespace kp
