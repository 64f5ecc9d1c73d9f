#include "AllocationCounter.h"

#include <atomic>
#include <cstdlib>
#include <new>

// A translation unit of its own, so the compiler never sees new and delete paired across it.
namespace {
std::atomic<std::size_t> gAllocations{0};
} // namespace

void* operator new(std::size_t size) {
    gAllocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size == 0 ? 1 : size)) {
        return p;
    }
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace kp::test {
std::size_t allocations() {
    return gAllocations.load(std::memory_order_relaxed);
}
} // namespace kp::test
