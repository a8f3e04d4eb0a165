// Bank files from anywhere: refused, or read slot by slot; a bank Tesk wrote back must read to
// the same bank and write the same bytes again.
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = fuzzProcessor();
    if (! loadFromFile (processor, data, size, [&] (const juce::File& f) { return processor.loadBankFile (f); }))
        return 0;

    const auto saved = fuzzFile (1).withFileExtension ("teskbank");
    juce::MemoryBlock first, second;
    fuzzCheck (processor.saveBankFile (saved) && saved.loadFileAsData (first), "the loaded bank saves");
    fuzzCheck (processor.loadBankFile (saved), "a bank file Tesk wrote loads");
    fuzzCheck (processor.saveBankFile (saved) && saved.loadFileAsData (second), "the reloaded bank saves");
    fuzzCheck (first == second, "a bank file Tesk wrote reads back to the same bank");
    saved.deleteFile();
    return 0;
}
