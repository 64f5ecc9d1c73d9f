#pragma once

#include <cstddef>

namespace kp::test {

// Number of `operator new` calls so far in this test program (linked with AllocationCounter.cpp).
std::size_t allocations();

} // namespace kp::test
