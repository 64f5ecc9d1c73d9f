#pragma once

#include <cstddef>

namespace kp::test {

// Number of `operator new` calls so far in this test program (which links Kestrelpoint::allocation_counter).
std::size_t allocations();

} // namespace kp::test
