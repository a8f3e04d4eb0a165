/*
 * Replaces the global operator new and delete so that every allocation passing through the
 * functions here raises a counter belonging to the calling thread. A Scope stores the counter when
 * it is built, and count() gives the rise since then. Frees are not counted, and neither is memory
 * taken directly from malloc.
 */
#include "AllocationCounter.h"

#include <cstdlib>
#include <new>

namespace
{
// Only ever goes up, so scopes can nest without disturbing each other.
thread_local std::size_t threadAllocations = 0;

void* countedAllocate (std::size_t size)
{
    // Raised before the attempt, so a failed allocation counts as well.
    ++threadAllocations;
    // malloc (0) may return null, which would be mistaken for running out of memory below.
    if (size == 0)
        size = 1;
    if (auto* p = std::malloc (size))
        return p;
    throw std::bad_alloc();
}

void* countedAllocateAligned (std::size_t size, std::align_val_t alignment)
{
    ++threadAllocations;
    const auto align = static_cast<std::size_t> (alignment);
    // Rounds up to a multiple of the alignment, as aligned_alloc traditionally requires: 100 bytes
    // at 64 become 128. Zero stays 0 and is replaced by one alignment unit below.
    size = (size + align - 1) / align * align;
    if (auto* p = std::aligned_alloc (align, size == 0 ? align : size))
        return p;
    throw std::bad_alloc();
}
} // namespace

namespace AllocationCounter
{
std::size_t allocationsOnThisThread() noexcept { return threadAllocations; }
Scope::Scope() noexcept : start (threadAllocations) {}
Scope::~Scope() = default;
std::size_t Scope::count() const noexcept { return threadAllocations - start; }
} // namespace AllocationCounter

void* operator new (std::size_t size) { return countedAllocate (size); }
void* operator new[] (std::size_t size) { return countedAllocate (size); }
void* operator new (std::size_t size, const std::nothrow_t&) noexcept
{
    // This form reports failure as null, and an exception leaving a noexcept function would
    // terminate the program.
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new[] (std::size_t size, const std::nothrow_t&) noexcept
{
    try { return countedAllocate (size); } catch (...) { return nullptr; }
}
void* operator new (std::size_t size, std::align_val_t a) { return countedAllocateAligned (size, a); }
void* operator new[] (std::size_t size, std::align_val_t a) { return countedAllocateAligned (size, a); }
// The sized forms are declared by <new> only where the compiler deallocates by size (clang does
// not by default); every form is replaced all the same.
#if ! defined(__cpp_sized_deallocation)
void operator delete (void*, std::size_t) noexcept;
void operator delete[] (void*, std::size_t) noexcept;
void operator delete (void*, std::size_t, std::align_val_t) noexcept;
void operator delete[] (void*, std::size_t, std::align_val_t) noexcept;
#endif

// Every form can end in free, since both malloc and aligned_alloc hand out memory that free
// releases; size and alignment are not needed.
void operator delete (void* p) noexcept { std::free (p); }
void operator delete[] (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t) noexcept { std::free (p); }
void operator delete (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::align_val_t) noexcept { std::free (p); }
void operator delete (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
void operator delete[] (void* p, std::size_t, std::align_val_t) noexcept { std::free (p); }
