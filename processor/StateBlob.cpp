#include "processor/TeskProcessor.h"

#include "processor/PatchState.h"

#include <cstring>
#include <optional>

namespace
{
// "VC2!": the framework's binary XML framing, kept so hosts' saved projects stay readable.
constexpr juce::uint32 blobMagic = 0x21324356;

// A state blob holds about 350 KB of text; far more than that is not one of ours.
constexpr int maxBlobTextBytes = 64 * 1024 * 1024;

// The framing decoded here rather than by the framework, so every size is checked against the
// bytes the host actually handed over: magic, then a signed length, then the text.
std::optional<PatchDocument> readStateBlob (juce::AudioProcessorValueTreeState& parameters, const void* data, int sizeInBytes,
                                            const std::vector<juce::ValueTree>& heldTrees)
{
    if (data == nullptr || sizeInBytes <= 8)
        return {};

    const auto* bytes = static_cast<const char*> (data);
    if (juce::ByteOrder::littleEndianInt (bytes) != blobMagic)
        return {};

    const auto length = (juce::int32) juce::ByteOrder::littleEndianInt (bytes + 4);
    if (length < 1)
        return {};

    const auto textBytes = juce::jmin (length, sizeInBytes - 8);
    if (textBytes > maxBlobTextBytes)
        return {};

    return readPatchDocument (parameters, bytes + 8, (size_t) textBytes, heldTrees);
}

// "current" as a decimal integer, 0 when absent or not a number, limited to the bank.
int readCurrentPatch (const juce::String& current)
{
    const auto text = current.trimStart();
    auto p = text.getCharPointer();
    const bool negative = *p == '-';
    if (negative)
        ++p;

    juce::int64 value = 0;
    while (*p >= '0' && *p <= '9' && value <= (juce::int64) bankSize)
        value = value * 10 + (int) (p.getAndAdvance() - '0');

    return negative ? 0 : (int) juce::jmin (value, (juce::int64) bankSize - 1);
}
} // namespace

void TeskProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    // The live values and the bank are copied as one, never halfway through a bank operation.
    juce::ValueTree live;
    std::vector<BankEntry> entries;
    int current = 0;
    {
        const juce::ScopedLock operation (operationLock);
        live = parameters.copyState();
        const juce::ScopedLock lock (bankLock);
        entries = bank;
        current = currentPatch;
    }

    DocumentWriter writer (DocumentWriter::Layout::singleLine);
    writer.open ("TeskState", {}, true);
    writer.tree (live);
    writer.open ("Bank", { { "current", juce::String (current) } }, ! entries.empty());
    writePatchElements (writer, entries);
    const auto& text = writer.finish();

    // The framework's binary framing: magic, the text's length, the text and a closing zero.
    destData.setSize (8 + text.size() + 1);
    auto* bytes = static_cast<char*> (destData.getData());
    const juce::uint32 framing[] = { juce::ByteOrder::swapIfBigEndian (blobMagic),
                                     juce::ByteOrder::swapIfBigEndian ((juce::uint32) text.size()) };
    std::memcpy (bytes, framing, sizeof (framing));
    std::memcpy (bytes + 8, text.data(), text.size());
    bytes[8 + text.size()] = 0;
}

void TeskProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto document = readStateBlob (parameters, data, sizeInBytes, heldBankTrees());
    if (! document.has_value())
        return;

    // Everything is read and built first; the bank lock and the parameter tree's lock are then
    // taken one after the other, never together.
    std::optional<std::vector<BankEntry>> entries;
    int current = 0;
    juce::ValueTree live;

    if (document->kind == PatchDocument::Kind::state)
    {
        if (document->hasBank)
        {
            // A bank that fills no slot is not a bank, and a state without one is not ours: taking
            // its current index or its live values alone would show one patch and play another.
            if (document->entries.empty())
                return;
            entries = document->entries;
            current = readCurrentPatch (document->current);
        }

        if (document->tree.isValid())
            live = normalisePatchState (parameters, document->tree);
    }
    else if (document->kind == PatchDocument::Kind::tree)
    {
        live = normalisePatchState (parameters, document->tree);
    }
    else
    {
        return;
    }

    {
        // Applied whole: no bank operation runs between the bank's part and the live values' part.
        const juce::ScopedLock operation (operationLock);
        if (entries.has_value())
        {
            const juce::ScopedLock lock (bankLock);
            for (size_t i = 0; i < entries->size() && i < bank.size(); ++i)
                bank[i] = std::move ((*entries)[i]);
            currentPatch = current;
        }

        if (live.isValid())
            parameters.replaceState (live);
    }

    // Values the restore left as they were are announced too: the host may never have heard them.
    if (live.isValid())
        announceValuesToLv2Host();
}
