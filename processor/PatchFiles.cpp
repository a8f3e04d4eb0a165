#include "processor/TeskProcessor.h"

#include "processor/PatchState.h"

// Both file kinds are written in the framework's default text format (declaration, an empty
// line, two-space indent, CRLF line ends) and read through the one safe XML path.

namespace
{
// Writes through a temporary file that replaces the target only once every byte is on disk. The
// framework's own file writer loses a short write (a full disk, a quota) in its buffer flush and
// then reports success, replacing a good file with a truncated one; here the temporary file's
// size is checked before it replaces anything.
bool writeDocument (DocumentWriter& writer, const juce::File& target)
{
    const auto& text = writer.finish();

    juce::TemporaryFile temporary (target);
    {
        juce::FileOutputStream out (temporary.getFile());
        if (! out.openedOk() || ! out.write (text.data(), text.size()))
            return false;
        out.flush();
        if (out.getStatus().failed())
            return false;
    }

    return temporary.getFile().getSize() == (juce::int64) text.size()
        && temporary.overwriteTargetFileWithTemporary();
}
} // namespace

bool TeskProcessor::savePatchFile (const juce::File& file)
{
    const auto target = file.withFileExtension ("teskpatch");
    const auto name = cleanPatchName (target.getFileNameWithoutExtension());

    // The file is written first and the slot takes the same values only once it is on disk, so a
    // failed write leaves the slot as it was. The operation lock keeps a host restore from
    // landing between the two.
    const juce::ScopedLock operation (operationLock);
    auto live = parameters.copyState();

    DocumentWriter writer (DocumentWriter::Layout::lines);
    writer.open ("TeskPatch", { { "name", name } }, live.isValid());
    writer.tree (live);
    if (! writeDocument (writer, target))
        return false;

    const juce::ScopedLock lock (bankLock);
    if ((size_t) currentPatch < bank.size())
        bank[(size_t) currentPatch] = { name, std::move (live) };
    return true;
}

bool TeskProcessor::loadPatchFile (const juce::File& file)
{
    // A patch file holds a parameter tree; a document without one is no patch and changes nothing.
    const auto document = readPatchDocument (parameters, file);
    if (! document.has_value() || document->kind != PatchDocument::Kind::patch || ! document->tree.isValid())
        return false;

    BankEntry entry { cleanPatchName (document->rootName.value_or (file.getFileNameWithoutExtension())), document->tree };

    const juce::ScopedLock operation (operationLock);
    int index = 0;
    {
        const juce::ScopedLock lock (bankLock);
        index = currentPatch;
        bank[(size_t) index] = std::move (entry);
    }

    applyPatch (index);
    return true;
}

bool TeskProcessor::saveBankFile (const juce::File& file)
{
    std::vector<BankEntry> entries;
    {
        const juce::ScopedLock lock (bankLock);
        entries = bank;
    }

    DocumentWriter writer (DocumentWriter::Layout::lines);
    writer.open ("TeskBank", {}, ! entries.empty());
    writePatchElements (writer, entries);
    return writeDocument (writer, file.withFileExtension ("teskbank"));
}

bool TeskProcessor::loadBankFile (const juce::File& file)
{
    const auto document = readPatchDocument (parameters, file, heldBankTrees());
    if (! document.has_value() || document->kind != PatchDocument::Kind::bank)
        return false;

    // A bank file without a single usable patch is not a bank: refused, nothing changes.
    auto entries = document->entries;
    if (entries.empty())
        return false;

    const juce::ScopedLock operation (operationLock);
    {
        const juce::ScopedLock lock (bankLock);
        for (size_t i = 0; i < entries.size() && i < bank.size(); ++i)
            bank[i] = std::move (entries[i]);
    }

    applyPatch (0);
    return true;
}
