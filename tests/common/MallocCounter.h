#pragma once

#include <cstddef>

// Calls to malloc, calloc, realloc and the aligned variants made on the calling thread. The
// framework's audio buffers and arrays allocate with malloc, not operator new, so counting
// operator new alone would miss them. Replacing malloc is not possible under AddressSanitizer
// (the sanitizer owns it); there available() is false and nothing is counted.
//
// Exactly one source file of a binary defines TESK_MALLOC_COUNTER_IMPLEMENTATION before
// including this header; that file then carries the replacement functions.
namespace MallocCounter
{
bool available() noexcept;
std::size_t mallocsOnThisThread() noexcept;
} // namespace MallocCounter

#ifdef TESK_MALLOC_COUNTER_IMPLEMENTATION
#if defined(__SANITIZE_ADDRESS__)
 #define TESK_COUNT_MALLOC 0
#elif defined(__has_feature)
 #if __has_feature(address_sanitizer)
  #define TESK_COUNT_MALLOC 0
 #endif
#endif
#ifndef TESK_COUNT_MALLOC
 #define TESK_COUNT_MALLOC 1
#endif

namespace MallocCounter::detail
{
thread_local std::size_t threadMallocs = 0;
}

namespace MallocCounter
{
bool available() noexcept { return TESK_COUNT_MALLOC != 0; }
std::size_t mallocsOnThisThread() noexcept { return detail::threadMallocs; }
} // namespace MallocCounter

#if TESK_COUNT_MALLOC
extern "C"
{
void* __libc_malloc (std::size_t);
void* __libc_calloc (std::size_t, std::size_t);
void* __libc_realloc (void*, std::size_t);
void* __libc_memalign (std::size_t, std::size_t);
void* memalign (std::size_t, std::size_t); // <malloc.h>'s, not declared by <cstdlib>

void* malloc (std::size_t size)
{
    ++MallocCounter::detail::threadMallocs;
    return __libc_malloc (size);
}

void* calloc (std::size_t count, std::size_t size)
{
    ++MallocCounter::detail::threadMallocs;
    return __libc_calloc (count, size);
}

void* realloc (void* pointer, std::size_t size)
{
    ++MallocCounter::detail::threadMallocs;
    return __libc_realloc (pointer, size);
}

void* memalign (std::size_t alignment, std::size_t size)
{
    ++MallocCounter::detail::threadMallocs;
    return __libc_memalign (alignment, size);
}

void* aligned_alloc (std::size_t alignment, std::size_t size)
{
    ++MallocCounter::detail::threadMallocs;
    return __libc_memalign (alignment, size);
}

int posix_memalign (void** result, std::size_t alignment, std::size_t size)
{
    ++MallocCounter::detail::threadMallocs;
    if (alignment % sizeof (void*) != 0 || (alignment & (alignment - 1)) != 0)
        return 22; // EINVAL
    *result = __libc_memalign (alignment, size);
    return *result != nullptr ? 0 : 12; // ENOMEM
}
}
#endif
#endif // TESK_MALLOC_COUNTER_IMPLEMENTATION
