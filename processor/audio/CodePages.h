#pragma once

#include <cstdint>

// The address range of one executable segment of the code this instrument is built into (the
// plug-in's library, or the program).
struct CodeSegment
{
    std::uintptr_t start = 0, end = 0;
};

// Writes up to `capacity` of those segments into `segments`; returns how many it wrote (0 where
// the system cannot tell).
int ownCodeSegments (CodeSegment* segments, int capacity) noexcept;

// Maps every page of those segments into the process now. Until a path first runs, its code is
// only on file: the audio thread's first block after a prepare would stop on a page fault for each
// page of code it enters for the first time. Called from prepareToPlay, never from the audio
// thread; does nothing where it cannot.
void mapOwnCodePages() noexcept;
