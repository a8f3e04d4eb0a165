// Writes the seed corpus: state blobs, patch files and bank files as Tesk itself writes them.
//   tesk_fuzz_seeds <corpus folder>    (fills <folder>/state, <folder>/patch and <folder>/bank)
#include "fuzz/FuzzSupport.h"

#include <iostream>

namespace
{
void setLive (TeskProcessor& processor, const char* id, float value)
{
    // The host setter takes a normalised 0..1 value, so the plain value goes through the
    // parameter's own range first. The id must name a parameter the processor has, as the pointer
    // is used directly.
    auto* parameter = processor.parameters.getParameter (id);
    parameter->setValueNotifyingHost (parameter->convertTo0to1 (value));
}

bool writeState (TeskProcessor& processor, const juce::File& file)
{
    const auto blob = fuzzState (processor);
    return file.replaceWithData (blob.getData(), blob.getSize());
}

// A bank whose entries hold only a few parameters each, so the seed stays small.
void loadSmallBank (TeskProcessor& processor)
{
    juce::XmlElement root ("TeskState");
    auto* bank = root.createNewChildElement ("Bank");
    bank->setAttribute ("current", 2);
    for (int i = 0; i < 32; ++i)
    {
        auto* patch = bank->createNewChildElement ("Patch");
        patch->setAttribute ("name", "Small " + juce::String (i));
        auto* tree = patch->createNewChildElement ("Tesk");
        auto* param = tree->createNewChildElement ("PARAM");
        param->setAttribute ("id", "org_level");
        // Each entry gets its own level, from 0.5 for entry 0 up to 0.81 for entry 31, so no two
        // patches hold the same value.
        param->setAttribute ("value", 0.5 + i / 100.0);
    }
    juce::MemoryBlock blob;
    // Packed the way JUCE packs plugin state, so the bank goes in by the same restore call a host
    // would use.
    juce::AudioProcessor::copyXmlToBinary (root, blob);
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: tesk_fuzz_seeds <corpus folder>\n";
        return 2;
    }

    // A relative folder is taken from the working directory; an absolute one stands as given.
    const juce::File corpus (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    const auto state = corpus.getChildFile ("state"), patch = corpus.getChildFile ("patch"), bank = corpus.getChildFile ("bank");
    for (auto& folder : { state, patch, bank })
        folder.createDirectory();

    // Declared before the processor so that JUCE is up before it is built and shut down only after
    // it is gone.
    juce::ScopedJuceInitialiser_GUI framework;
    TeskProcessor processor;
    // The chain stops at the first write that fails.
    bool ok = writeState (processor, state.getChildFile ("tesk-factory.state"))
           && processor.savePatchFile (patch.getChildFile ("tesk-jazz-organ"))
           && processor.saveBankFile (bank.getChildFile ("tesk-factory"));

    processor.selectPatch (3);
    setLive (processor, "org_level", 0.33f);
    // The name carries characters that XML has to escape.
    processor.storeCurrentPatch ("Renamed <&> \"Three\"");
    processor.selectPatch (7);
    setLive (processor, "str_cutoff", 440.0f);
    processor.randomise (3);
    // Leading with ok keeps an earlier failure and skips the later writes.
    ok = ok && writeState (processor, state.getChildFile ("tesk-edited.state"))
            && processor.savePatchFile (patch.getChildFile ("tesk-random-synth"));

    loadSmallBank (processor);
    ok = ok && writeState (processor, state.getChildFile ("tesk-small-bank.state"))
            && processor.saveBankFile (bank.getChildFile ("tesk-small"));

    std::cerr << (ok ? "seeds written to " : "could not write seeds to ") << corpus.getFullPathName() << "\n";
    return ok ? 0 : 1;
}
