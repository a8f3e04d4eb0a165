// Patch files from anywhere: refused or loaded into the current slot, and a loaded patch must
// save and load again.
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = fuzzProcessor();
    if (! loadFromFile (processor, data, size, [&] (const juce::File& f) { return processor.loadPatchFile (f); }))
        return 0;

    const auto saved = fuzzFile (1).withFileExtension ("teskpatch");
    fuzzCheck (processor.savePatchFile (saved), "the loaded patch saves");
    fuzzCheck (processor.loadPatchFile (saved), "a patch file Tesk wrote loads");
    saved.deleteFile();
    return 0;
}
