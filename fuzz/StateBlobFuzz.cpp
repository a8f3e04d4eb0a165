// Host state blobs: whatever a host hands back must be ignored or restored, and what was
// restored must write and read back to the same bytes.
#include "fuzz/FuzzSupport.h"

#include <climits>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = fuzzProcessor();
    processor.panicRequested = false;
    const Snapshot before (processor);

    processor.setStateInformation (data, (int) std::min (size, (size_t) INT_MAX));
    checkProcessorInvariants (processor);
    fuzzCheck (! processor.panicRequested.load(), "a restore raises no panic request");
    if (Snapshot (processor) == before)
        return 0; // refused, or nothing new

    const auto written = fuzzState (processor);
    processor.setStateInformation (written.getData(), (int) written.getSize());
    fuzzCheck (fuzzState (processor) == written, "a blob Tesk wrote restores to the same bytes");
    return 0;
}
