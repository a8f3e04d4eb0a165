// Patch names from anywhere (bytes that are no valid text, lone surrogates, code points past the
// last one, very long names): whatever name a slot takes, the state blob and the bank file Tesk
// writes with it read back to the same name, cut to a file name's length.
#include "fuzz/FuzzSupport.h"

#include "processor/PatchState.h"

#include <cstring>
#include <vector>

namespace
{
// The first byte chooses how the rest becomes a name: leniently decoded UTF-8 (as a file name
// that is not valid text arrives), UTF-16 units (lone surrogates, as from another system's file
// names), raw 32-bit code points, or UTF-8 repeated into a long name.
juce::String nameFrom (const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};

    const auto mode = data[0] % 4;
    const auto* bytes = reinterpret_cast<const char*> (data + 1);
    const auto n = size - 1;

    if (mode == 1 || mode == 2)
    {
        const size_t unit = mode == 1 ? 2 : 4;
        std::vector<juce::uint32> units (n / unit + 1, 0);
        for (size_t i = 0; i + unit <= n; i += unit)
        {
            juce::uint32 value = 0;
            std::memcpy (&value, bytes + i, unit);
            units[i / unit] = value;
        }

        if (mode == 2)
            return juce::String (juce::CharPointer_UTF32 (reinterpret_cast<const juce::juce_wchar*> (units.data())));

        std::vector<juce::CharPointer_UTF16::CharType> utf16 (units.begin(), units.end());
        return juce::String (juce::CharPointer_UTF16 (utf16.data()));
    }

    juce::MemoryBlock text (bytes, n);
    while (mode == 3 && text.getSize() > 0 && text.getSize() < 4 * maxPatchNameLength + 8)
        text.append (bytes, n);
    const auto* start = static_cast<const char*> (text.getData());
    return juce::String (juce::CharPointer_UTF8 (start), juce::CharPointer_UTF8 (start + text.getSize()));
}

// Entries of one value each, so the documents written per input stay small and the run fast.
void loadSmallBank (TeskProcessor& processor)
{
    juce::XmlElement root ("TeskState");
    auto* bank = root.createNewChildElement ("Bank");
    for (int i = 0; i < 32; ++i)
    {
        auto* patch = bank->createNewChildElement ("Patch");
        patch->setAttribute ("name", "Small " + juce::String (i));
        auto* param = patch->createNewChildElement ("Tesk")->createNewChildElement ("PARAM");
        param->setAttribute ("id", "org_level");
        param->setAttribute ("value", 0.5);
    }
    juce::MemoryBlock blob;
    juce::AudioProcessor::copyXmlToBinary (root, blob);
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

bool sameBytes (const juce::String& a, const juce::String& b)
{
    return a.getNumBytesAsUTF8() == b.getNumBytesAsUTF8()
        && std::memcmp (a.toRawUTF8(), b.toRawUTF8(), a.getNumBytesAsUTF8()) == 0;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = fuzzProcessor();
    static const bool small = (loadSmallBank (processor), true);
    juce::ignoreUnused (small);

    const auto name = nameFrom (data, size);
    processor.storeCurrentPatch (name);
    const auto stored = processor.bank[(size_t) processor.currentPatch].name;
    fuzzCheck (sameBytes (stored, cleanPatchName (stored)), "a stored name is clean");
    fuzzCheck (juce::CharPointer_UTF8::isValidString (stored.toRawUTF8(), (int) stored.getNumBytesAsUTF8()),
               "a stored name is valid UTF-8");
    fuzzCheck (stored.length() <= (int) maxPatchNameLength, "a stored name is no longer than a file name");
    const auto other = stored == "x" ? juce::String ("y") : juce::String ("x");

    // store -> blob -> restore
    const auto blob = fuzzState (processor);
    processor.bank[(size_t) processor.currentPatch].name = other;
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    fuzzCheck (sameBytes (processor.bank[(size_t) processor.currentPatch].name, stored), "a blob Tesk wrote restores the name");

    // bank save -> load (which selects the first entry, so the name is stored there next time)
    const auto saved = fuzzFile (1).withFileExtension ("teskbank");
    fuzzCheck (processor.saveBankFile (saved), "the bank saves");
    const auto current = (size_t) processor.currentPatch;
    processor.bank[current].name = other;
    fuzzCheck (processor.loadBankFile (saved), "a bank file Tesk wrote loads");
    fuzzCheck (sameBytes (processor.bank[current].name, stored), "a bank file Tesk wrote restores the name");
    saved.deleteFile();

    checkProcessorInvariants (processor);
    return 0;
}
