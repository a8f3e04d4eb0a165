#include "processor/TeskProcessor.h"

// INTERIM: a bank of 32 default patches until the factory table exists.
void TeskProcessor::loadFactoryBank()
{
    std::vector<BankEntry> fresh;
    for (int i = 0; i < 32; ++i)
        fresh.push_back ({ "Init", parameters.copyState() });
    {
        const juce::ScopedLock lock (bankLock);
        bank = std::move (fresh);
        currentPatch = 0;
    }
    panicRequested = true;
}

void TeskProcessor::selectPatch (int) { panicRequested = true; }

void TeskProcessor::storeCurrentPatch (const juce::String&) {}

juce::String TeskProcessor::patchDisplayName() const { return "Init"; }

void TeskProcessor::randomise (int) {}

bool TeskProcessor::savePatchFile (const juce::File&) { return false; }
bool TeskProcessor::loadPatchFile (const juce::File&) { return false; }
bool TeskProcessor::saveBankFile (const juce::File&) { return false; }
bool TeskProcessor::loadBankFile (const juce::File&) { return false; }
