#pragma once

#include <juce_core/juce_core.h>

#include <string>

// Reads of one file made to come as a file that another program is still writing, or one on a
// network file system, may give them: the file growing after it was opened, reads that return
// less than asked, a read interrupted by a signal, a read that fails. Every other read in the
// process is the system's own. One Scope at a time.
namespace ReadFaults
{
struct Plan
{
    std::string appendBeforeFirstRead; // written to the file's end just before its first read
    size_t mostPerRead = 0;            // no read gives more bytes than this (0: as many as asked)
    int interruptedRead = -1;          // this read of the file (the first is 0) fails with EINTR
    int failingRead = -1;              // this read and every later one fail with EIO
};

class Scope
{
public:
    Scope (const juce::File& file, Plan plan);
    ~Scope();

    Scope (const Scope&) = delete;
    Scope& operator= (const Scope&) = delete;

    int reads() const; // of the file so far, interrupted and failed ones included
};
} // namespace ReadFaults
