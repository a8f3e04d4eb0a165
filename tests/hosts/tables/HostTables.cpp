// Writes what a host should find in the built plug-ins, taken from the instrument's own processor:
//   parameters.tsv  one line per parameter in host order: index, ID, name, kind, range (start, end,
//                   interval, skew), default (real, normalised), value after construction (real,
//                   normalised) and a probe value that differs from it (real, normalised)
//   factory.tsv     one line per factory patch: index, name, and the real value of every parameter
//                   (host order) once the patch is selected
// The host test cannot link the shared code (it hosts the bundles instead), so it reads these.
#include <juce_gui_basics/juce_gui_basics.h>

#include "processor/TeskProcessor.h"

#include <fstream>
#include <iostream>
#include <limits>

namespace
{
const char* kindOf (juce::AudioProcessorParameter* parameter)
{
    if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr) return "bool";
    if (dynamic_cast<juce::AudioParameterInt*> (parameter) != nullptr) return "int";
    if (dynamic_cast<juce::AudioParameterChoice*> (parameter) != nullptr) return "choice";
    return "float";
}

// A legal value clearly away from `current`, so a host that drops the write is caught.
float probeValue (const char* kind, const juce::NormalisableRange<float>& range, float current)
{
    if (juce::String (kind) == "float")
    {
        for (float proportion : { 0.37f, 0.63f })
        {
            const auto value = range.snapToLegalValue (range.start + proportion * (range.end - range.start));
            if (std::abs (value - current) > 1.0e-3f * (range.end - range.start))
                return value;
        }
    }
    return current + 1.0f <= range.end ? current + 1.0f : current - 1.0f;
}
} // namespace

int main (int argc, char** argv)
{
    if (argc != 2)
    {
        std::cerr << "usage: " << argv[0] << " <output folder>\n";
        return 2;
    }
    juce::ScopedJuceInitialiser_GUI framework;
    const juce::File folder (juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]));
    folder.createDirectory();

    TeskProcessor processor;
    const auto& parameters = processor.getParameters();

    std::ofstream table (folder.getChildFile ("parameters.tsv").getFullPathName().toStdString());
    table.precision (std::numeric_limits<float>::max_digits10);
    for (int i = 0; i < parameters.size(); ++i)
    {
        auto* parameter = dynamic_cast<juce::RangedAudioParameter*> (parameters[i]);
        if (parameter == nullptr)
        {
            std::cerr << "parameter " << i << " has no range\n";
            return 1;
        }
        const auto& range = parameter->getNormalisableRange();
        const auto* kind = kindOf (parameter);
        const auto current = range.convertFrom0to1 (parameter->getValue());
        const auto probe = probeValue (kind, range, current);
        table << i << '\t' << parameter->getParameterID() << '\t' << parameter->getName (1024) << '\t' << kind
              << '\t' << range.start << '\t' << range.end << '\t' << range.interval << '\t' << range.skew
              << '\t' << range.convertFrom0to1 (parameter->getDefaultValue()) << '\t' << parameter->getDefaultValue()
              << '\t' << current << '\t' << parameter->getValue()
              << '\t' << probe << '\t' << range.convertTo0to1 (probe) << '\n';
    }

    std::ofstream factory (folder.getChildFile ("factory.tsv").getFullPathName().toStdString());
    factory.precision (std::numeric_limits<float>::max_digits10);
    for (int patch = 0; patch < (int) processor.bank.size(); ++patch)
    {
        processor.selectPatch (patch);
        factory << patch << '\t' << processor.bank[(size_t) patch].name;
        for (int i = 0; i < parameters.size(); ++i)
            factory << '\t' << processor.parameterValue (i);
        factory << '\n';
    }
    return table.good() && factory.good() ? 0 : 1;
}
