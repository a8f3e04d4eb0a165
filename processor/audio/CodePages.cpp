/*
 * Touches every page of this binary's own executable segments, up to eight of them, so that they
 * are resident before audio runs. The loader's object list is searched for the object containing
 * one of these functions, which in a plug-in is the plug-in and not its host. Outside Linux both
 * functions do nothing.
 */
#include "processor/audio/CodePages.h"

#if defined(__linux__)
 #include <link.h>
 #include <unistd.h>

namespace
{
struct Search
{
    std::uintptr_t address = 0;   // any address inside the object looked for
    CodeSegment* segments = nullptr;
    int capacity = 0, found = 0;
};

// Called once per loaded object; returning 0 moves on to the next, 1 ends the search.
int collectIfOwn (dl_phdr_info* info, std::size_t, void* data)
{
    auto& search = *static_cast<Search*> (data);
    auto range = [info] (const ElfW (Phdr)& segment)
    {
        const auto start = (std::uintptr_t) info->dlpi_addr + (std::uintptr_t) segment.p_vaddr;
        return CodeSegment { start, start + (std::uintptr_t) segment.p_memsz };
    };
    bool own = false;
    for (int i = 0; i < info->dlpi_phnum && ! own; ++i)
    {
        const auto segment = range (info->dlpi_phdr[i]);
        own = info->dlpi_phdr[i].p_type == PT_LOAD && search.address >= segment.start && search.address < segment.end;
    }
    if (! own)
        return 0;

    // Segments beyond the capacity are dropped, so found never overruns the caller's array.
    for (int i = 0; i < info->dlpi_phnum && search.found < search.capacity; ++i)
        if (info->dlpi_phdr[i].p_type == PT_LOAD && (info->dlpi_phdr[i].p_flags & PF_X) != 0)
            search.segments[search.found++] = range (info->dlpi_phdr[i]);
    return 1;
}
} // namespace

int ownCodeSegments (CodeSegment* segments, int capacity) noexcept
{
    Search search;
    search.address = reinterpret_cast<std::uintptr_t> (&ownCodeSegments);
    search.segments = segments;
    search.capacity = capacity;
    dl_iterate_phdr (collectIfOwn, &search);
    return search.found;
}

void mapOwnCodePages() noexcept
{
    CodeSegment segments[8];
    const int count = ownCodeSegments (segments, 8);
    // Rounding down needs a power-of-two page size. With 4096, stepping from an unrounded 0x1ff0
    // to an end of 0x2010 would skip the page at 0x2000.
    const auto page = (std::uintptr_t) sysconf (_SC_PAGESIZE);
    // A read through a volatile pointer is kept, though its value goes nowhere.
    for (int s = 0; s < count; ++s)
        for (auto at = segments[s].start & ~(page - 1); at < segments[s].end; at += page)
            (void) *reinterpret_cast<const volatile unsigned char*> (at);
}
#else
int ownCodeSegments (CodeSegment*, int) noexcept { return 0; }
void mapOwnCodePages() noexcept {}
#endif
