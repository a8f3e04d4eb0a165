// Renders the same phrase on every factory patch and writes each as raw interleaved stereo
// floats, so two builds of the engine can be compared sample by sample:
//   tesk_render_phrases render <folder>          writes <folder>/patch-NN.f32
//   tesk_render_phrases compare <folder> <folder> prints the largest difference per patch
#include "engine/PatchChord.h"
#include "processor/FactoryPatches.h"
#include "processor/TeskProcessor.h"

#include <juce_events/juce_events.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{
constexpr double rate = 48000.0;
constexpr int blockSize = 64;
constexpr int patchCount = 32;

struct Event
{
    double seconds;
    juce::MidiMessage message;
};

// A chord with a short run above it, a long silence for every tail to die away, then one key
// struck again out of that silence (so phases advanced over silence are heard) and its tail.
std::vector<Event> phraseFor (const TeskProcessor& processor)
{
    const auto chord = chordFor (processor);
    std::vector<Event> events;
    for (int note : chord)
        events.push_back ({ 0.05, juce::MidiMessage::noteOn (1, note, (juce::uint8) 100) });
    const int top = chord.empty() ? 72 : *chord.rbegin();
    const int run[] = { 0, 2, 4, 5, 7 };
    for (int i = 0; i < 5; ++i)
    {
        const int note = juce::jlimit (0, 127, top - 7 + run[i]);
        events.push_back ({ 0.3 + 0.15 * i, juce::MidiMessage::noteOn (1, note, (juce::uint8) (70 + 10 * i)) });
        events.push_back ({ 0.42 + 0.15 * i, juce::MidiMessage::noteOff (1, note) });
    }
    for (int note : chord)
        events.push_back ({ 1.4, juce::MidiMessage::noteOff (1, note) });
    const int again = chord.empty() ? 60 : *std::next (chord.begin(), (long) chord.size() / 2);
    events.push_back ({ 11.0, juce::MidiMessage::noteOn (1, again, (juce::uint8) 90) });
    events.push_back ({ 11.8, juce::MidiMessage::noteOff (1, again) });
    return events;
}

constexpr double phraseSeconds = 14.0;

std::string patchFile (const std::string& folder, int index)
{
    char name[32];
    std::snprintf (name, sizeof (name), "/patch-%02d.f32", index);
    return folder + name;
}

int render (const std::string& folder)
{
    juce::ScopedJuceInitialiser_GUI juceInitialiser;
    for (int index = 0; index < patchCount; ++index)
    {
        auto processor = std::make_unique<TeskProcessor>();
        processor->prepareToPlay (rate, blockSize);
        processor->selectPatch (index);

        const auto events = phraseFor (*processor);
        const int blocks = (int) (phraseSeconds * rate) / blockSize;
        std::vector<float> out;
        out.reserve ((size_t) blocks * blockSize * 2);
        juce::AudioBuffer<float> buffer (2, blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            juce::MidiBuffer midi;
            for (const auto& e : events)
            {
                const auto at = (int) std::lround (e.seconds * rate);
                if (at / blockSize == b)
                    midi.addEvent (e.message, at % blockSize);
            }
            buffer.clear();
            processor->processBlock (buffer, midi);
            for (int i = 0; i < blockSize; ++i)
            {
                out.push_back (buffer.getSample (0, i));
                out.push_back (buffer.getSample (1, i));
            }
        }
        std::ofstream file (patchFile (folder, index), std::ios::binary);
        file.write (reinterpret_cast<const char*> (out.data()), (std::streamsize) (out.size() * sizeof (float)));
        if (! file)
        {
            std::fprintf (stderr, "cannot write %s\n", patchFile (folder, index).c_str());
            return 1;
        }
    }
    return 0;
}

std::vector<float> load (const std::string& path)
{
    std::ifstream file (path, std::ios::binary | std::ios::ate);
    std::vector<float> data (file ? (size_t) file.tellg() / sizeof (float) : 0);
    file.seekg (0);
    file.read (reinterpret_cast<char*> (data.data()), (std::streamsize) (data.size() * sizeof (float)));
    return data;
}

double dbfs (double x)
{
    return x > 0.0 ? 20.0 * std::log10 (x) : -999.0;
}

// The largest per-sample difference of each patch, and of all; also how loud the reference was at
// that sample and the loudest reference sample where the two builds differ at all.
int compare (const std::string& reference, const std::string& candidate)
{
    double worst = 0.0;
    for (int index = 0; index < patchCount; ++index)
    {
        const auto a = load (patchFile (reference, index));
        const auto b = load (patchFile (candidate, index));
        if (a.empty() || a.size() != b.size())
        {
            std::printf ("patch %2d: missing or different length\n", index);
            return 1;
        }
        double largest = 0.0, referenceThere = 0.0, peak = 0.0;
        size_t at = 0, differing = 0;
        for (size_t i = 0; i < a.size(); ++i)
        {
            peak = std::max (peak, (double) std::abs (a[i]));
            const double d = std::abs ((double) a[i] - (double) b[i]);
            differing += d > 0.0 ? 1 : 0;
            if (d > largest)
            {
                largest = d;
                at = i;
                referenceThere = std::abs (a[i]);
            }
        }
        worst = std::max (worst, largest);
        std::printf ("patch %2d %-22s peak %7.1f dBFS  largest difference %7.1f dBFS at %6.3f s (reference there %7.1f dBFS), %zu samples differ\n",
                     index, factoryPatches()[(size_t) index].name.toRawUTF8(), dbfs (peak), dbfs (largest),
                     (double) (at / 2) / rate, dbfs (referenceThere), differing);
    }
    std::printf ("largest difference over all patches: %.1f dBFS\n", dbfs (worst));
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "render" && argc == 3)
        return render (argv[2]);
    if (mode == "compare" && argc == 4)
        return compare (argv[2], argv[3]);
    std::fprintf (stderr, "usage: %s render <folder> | compare <reference folder> <candidate folder>\n", argv[0]);
    return 2;
}
