#include "processor/SafeXml.h"
#include "processor/TeskProcessor.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <memory>

// Reading outside documents of any content at up to the readers' own limits (a 4 MB patch or bank
// file, a 64 MB state): the time per byte must stay the same from a quarter of the limit to the
// whole of it (bytes_per_second alike across sizes), whatever the document holds. peak_MB is the
// process's peak memory so far; the documents themselves are built in memory beside it.
namespace
{
enum Content { ownPatches, longName, longNumber, references, distinctAttributes, unknownElements, unknownIds, numContents };

const char* contentName (int content)
{
    static const char* names[] = { "Tesk's own", "one long name", "one long number", "character references",
                                   "distinct attribute names", "unknown elements", "ids of no parameter" };
    return names[content];
}

struct Framework
{
    juce::ScopedJuceInitialiser_GUI framework;
    TeskProcessor processor;
    juce::String ownTree;

    Framework()
    {
        ownTree = processor.parameters.copyState().createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    }
};

Framework& framework()
{
    static auto* f = new Framework();
    return *f;
}

// Filler of about `bytes` of one content, to sit inside a parameter tree or a name.
void fill (juce::MemoryOutputStream& out, int content, size_t bytes)
{
    const auto start = out.getDataSize();
    const auto more = [&] { return out.getDataSize() - start < bytes; };
    switch (content)
    {
        case longName:
            out << "<PARAM id=\"org_level\" value=\"0.5\" name=\"";
            while (more()) out << "nnnnnnnnnnnnnnnnnnnnnnnnnnnnnnnn";
            out << "\"/>";
            break;
        case longNumber:
            out << "<PARAM id=\"org_level\" value=\"0.";
            while (more()) out << "00000000000000000000000000000000";
            out << "5\"/>";
            break;
        case references:
            out << "<PARAM id=\"org_level\" value=\"";
            while (more()) out << "&amp;&#x1F3B9;&lt;&quot;";
            out << "\"/>";
            break;
        case distinctAttributes:
            for (int i = 0; more(); ++i)
            {
                out << "<x";
                for (int a = 0; a < 32; ++a)
                    out << " n" << (i * 32 + a) << "=\"1\"";
                out << "/>";
            }
            break;
        case unknownElements:
            while (more()) out << "<Garbage/><Garbage/><Garbage/><Garbage/>";
            break;
        case unknownIds:
            for (int i = 0; more(); ++i)
                out << "<PARAM id=\"unknown" << i << "\" value=\"1\"/>";
            break;
        default:
            break;
    }
}

// Tesk's own bank repeated to the size, or one patch of Tesk's own with the filler inside it.
juce::MemoryBlock bankDocument (int content, size_t bytes, const char* root, const char* inner)
{
    auto& f = framework();
    juce::MemoryOutputStream out;
    out << "<" << root << ">";
    if (*inner != 0)
        out << "<" << inner << ">";
    if (content == ownPatches)
    {
        for (int i = 0; out.getDataSize() + (size_t) f.ownTree.length() + 64 < bytes; ++i)
            out << "<Patch name=\"Patch " << i << "\">" << f.ownTree << "</Patch>";
    }
    else
    {
        out << "<Patch name=\"Filled\"><Tesk>";
        fill (out, content, bytes - 128);
        out << "</Tesk></Patch>";
    }
    if (*inner != 0)
        out << "</" << inner << ">";
    out << "</" << root << ">";
    return out.getMemoryBlock();
}

juce::MemoryBlock patchDocument (int content, size_t bytes)
{
    auto& f = framework();
    juce::MemoryOutputStream out;
    out << "<TeskPatch name=\"Filled\">" << f.ownTree.upToLastOccurrenceOf ("</Tesk>", false, false);
    if (content == ownPatches)
        while (out.getDataSize() + (size_t) f.ownTree.length() < bytes)
            out << f.ownTree.fromFirstOccurrenceOf ("<Tesk>", false, false).upToLastOccurrenceOf ("</Tesk>", false, false);
    else
        fill (out, content, bytes - (size_t) f.ownTree.length() - 64);
    out << "</Tesk></TeskPatch>";
    return out.getMemoryBlock();
}

void report (benchmark::State& state, size_t bytes, int content)
{
    rusage usage {};
    getrusage (RUSAGE_SELF, &usage);
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) bytes);
    state.counters["MB"] = (double) bytes / (1024.0 * 1024.0);
    state.counters["peak_MB"] = (double) usage.ru_maxrss / 1024.0;
    state.SetLabel (contentName (content));
}

const juce::File& benchFile()
{
    static const juce::TemporaryFile file (".tesk-bench");
    return file.getFile();
}

void BM_ReadPatchFile (benchmark::State& state)
{
    const auto content = (int) state.range (0);
    const auto bytes = (size_t) SafeXml::maxFileBytes * (size_t) state.range (1) / 4 - 4096;
    const auto document = patchDocument (content, bytes);
    benchFile().replaceWithData (document.getData(), document.getSize());
    auto& processor = framework().processor;
    for (auto _ : state)
        if (! processor.loadPatchFile (benchFile()))
            state.SkipWithError ("refused");
    report (state, document.getSize(), content);
}

void BM_ReadBankFile (benchmark::State& state)
{
    const auto content = (int) state.range (0);
    const auto bytes = (size_t) SafeXml::maxFileBytes * (size_t) state.range (1) / 4 - 4096;
    const auto document = bankDocument (content, bytes, "TeskBank", "");
    benchFile().replaceWithData (document.getData(), document.getSize());
    auto& processor = framework().processor;
    for (auto _ : state)
        if (! processor.loadBankFile (benchFile()))
            state.SkipWithError ("refused");
    report (state, document.getSize(), content);
}

void BM_ReadState (benchmark::State& state)
{
    const auto content = (int) state.range (0);
    const auto bytes = (size_t) 64 * 1024 * 1024 * (size_t) state.range (1) / 4 - 4096;
    const auto text = bankDocument (content, bytes, "TeskState", "Bank");
    juce::MemoryBlock blob;
    {
        juce::MemoryOutputStream out (blob, false);
        out.writeInt (0x21324356);
        out.writeInt ((int) text.getSize());
        out.write (text.getData(), text.getSize());
        out.writeByte (0);
    }
    auto& processor = framework().processor;
    for (auto _ : state)
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    report (state, text.getSize(), content);
}

// Restoring the state Tesk wrote, as hosts restore the one they hold on a project load, an undo
// or a preset switch: again into the processor that holds it (0), and by turns with a state whose
// every slot differs in its last value (1), where every slot's tree is built anew.
void BM_RestoreOwnState (benchmark::State& state)
{
    auto& processor = framework().processor;
    processor.loadFactoryBank();
    juce::MemoryBlock held;
    processor.getStateInformation (held);

    auto* last = processor.getParameters().getLast();
    for (int slot = 0; slot < 32; ++slot)
    {
        processor.selectPatch (slot);
        last->setValueNotifyingHost (last->getValue() > 0.5f ? 0.25f : 0.75f);
        processor.storeCurrentPatch ("Changed " + juce::String (slot));
    }
    juce::MemoryBlock other;
    processor.getStateInformation (other);
    processor.setStateInformation (held.getData(), (int) held.getSize());

    const bool byTurns = state.range (0) == 1;
    bool turn = false;
    for (auto _ : state)
    {
        turn = byTurns && ! turn;
        const auto& blob = turn ? other : held;
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
    }
    state.SetBytesProcessed ((int64_t) state.iterations() * (int64_t) held.getSize());
}

void contentsAndQuarters (benchmark::internal::Benchmark* b)
{
    for (int content = 0; content < numContents; ++content)
        for (int quarters : { 1, 2, 4 })
            b->Args ({ content, quarters });
}
} // namespace

BENCHMARK (BM_ReadPatchFile)->Apply (contentsAndQuarters)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReadBankFile)->Apply (contentsAndQuarters)->Unit (benchmark::kMillisecond);
BENCHMARK (BM_ReadState)->Apply (contentsAndQuarters)->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (BM_RestoreOwnState)->Arg (0)->Arg (1)->Unit (benchmark::kMillisecond);
