#pragma once

#include <atomic>
#include <cstddef>

// Counts heap allocations made on the calling thread while a scope is alive. The test binaries
// replace the global operator new with one that reports here, so a test can assert that code
// meant for the audio thread allocates nothing.
namespace AllocationCounter
{
std::size_t allocationsOnThisThread() noexcept;

class Scope
{
public:
    Scope() noexcept;
    ~Scope();
    std::size_t count() const noexcept;

private:
    std::size_t start;
};
} // namespace AllocationCounter
