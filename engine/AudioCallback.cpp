/*
 * Prepares the engine and a stereo scratch buffer, and clears the output in the audio callback.
 */
#include "processor/TeskProcessor.h"

// INTERIM: silent processing until the engine renders; it already honours the panic request.
void TeskProcessor::prepareToPlay (double sampleRate, int maximumBlockSize)
{
    const int blockSize = juce::jmax (64, maximumBlockSize);
    engine.prepare (sampleRate, blockSize);
    if (monoScratch.getNumChannels() != 2 || monoScratch.getNumSamples() != blockSize)
        monoScratch.setSize (2, blockSize);
    // Reads the engine's rate because prepare ignores an unusable one. At 48000 Hz this reports 72
    // samples; the floor is 8.
    setLatencySamples (juce::jmax (8, juce::roundToInt (0.0015 * engine.sampleRate)));
}

void TeskProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;
    panicRequested.exchange (false);
    buffer.clear();
}

bool TeskProcessor::isBusesLayoutSupported (const BusesLayout& layouts) const
{
    return layouts.getMainOutputChannelSet() == juce::AudioChannelSet::stereo();
}
