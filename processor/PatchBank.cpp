/*
 * Moves patches between the bank and the live parameters. Selecting and stepping both end in
 * applyPatch, which copies a slot into the parameter state; storing runs the other way, and the
 * factory bank replaces every slot before making the first one live. Methods that change anything
 * hold operationLock throughout and take bankLock inside it only briefly, while the read-only ones
 * take bankLock alone.
 */
#include "processor/TeskProcessor.h"

#include "processor/FactoryPatches.h"
#include "processor/PatchState.h"

// Bank entries are never edited in place: every writer assigns a whole entry with a tree of its
// own. A tree handle copied out under bankLock can therefore be read after the lock is released,
// and the parameter tree's lock is only ever taken with bankLock released.

void TeskProcessor::selectPatch (int index)
{
    const juce::ScopedLock operation (operationLock);
    applyPatch (index);
}

void TeskProcessor::stepPatch (int delta)
{
    const juce::ScopedLock operation (operationLock);

    int current = 0;
    {
        const juce::ScopedLock lock (bankLock);
        current = currentPatch;
    }

    const auto size = (int) bankSize;
    // The inner remainder keeps a large delta from overflowing the sum, and adding size lifts a
    // negative result: with 32 slots, 0 and -33 give -1, then 31.
    applyPatch (((current + delta % size) % size + size) % size);
}

void TeskProcessor::applyPatch (int index)
{
    index = juce::jlimit (0, (int) bankSize - 1, index);

    // Stays invalid if the bank has no such slot, which normalises to all defaults.
    juce::ValueTree stored;
    {
        const juce::ScopedLock lock (bankLock);
        currentPatch = index;
        if ((size_t) index < bank.size())
            stored = bank[(size_t) index].state;
    }

    // Normalising builds a new tree, so later live edits can't reach the bank's own.
    parameters.replaceState (normalisePatchState (parameters, stored));
    panicRequested = true;
}

void TeskProcessor::storeCurrentPatch (const juce::String& name)
{
    const juce::ScopedLock operation (operationLock);
    auto live = parameters.copyState();

    const juce::ScopedLock lock (bankLock);
    if ((size_t) currentPatch < bank.size())
        bank[(size_t) currentPatch] = { cleanPatchName (name), std::move (live) };
}

void TeskProcessor::loadFactoryBank()
{
    // Built aside and swapped in, so a host saving state meanwhile always sees 32 entries.
    std::vector<BankEntry> fresh;
    fresh.reserve (bankSize);

    for (const auto& row : factoryPatches())
    {
        // Starts from the defaults, so a row need only list what differs; ids outside the layout
        // are skipped.
        auto tree = normalisePatchState (parameters, {});
        for (const auto& value : row.values)
        {
            auto child = tree.getChildWithProperty ("id", value.id);
            if (child.isValid())
                child.setProperty ("value", (double) value.value, nullptr);
        }
        fresh.push_back ({ row.name, std::move (tree) });
    }

    while (fresh.size() < bankSize)
        fresh.push_back ({ "Init", normalisePatchState (parameters, {}) });
    fresh.resize (bankSize);

    // Taken before the swap, after which `fresh` holds the old bank.
    const auto first = fresh.front().state;
    const juce::ScopedLock operation (operationLock);
    {
        const juce::ScopedLock lock (bankLock);
        bank.swap (fresh);
        currentPatch = 0;
    }

    parameters.replaceState (normalisePatchState (parameters, first));
    panicRequested = true;
}

// Handles in slot order, not copies: the bank reader compares its n-th patch with the n-th tree
// and reuses it when equal.
std::vector<juce::ValueTree> TeskProcessor::heldBankTrees() const
{
    std::vector<juce::ValueTree> trees;
    trees.reserve (bankSize);
    const juce::ScopedLock lock (bankLock);
    for (const auto& entry : bank)
        trees.push_back (entry.state);
    return trees;
}

juce::String TeskProcessor::patchDisplayName() const
{
    int index = 0;
    juce::String name;
    {
        const juce::ScopedLock lock (bankLock);
        index = currentPatch;
        if ((size_t) index < bank.size())
            name = bank[(size_t) index].name;
    }
    // Shown from one: index 4 reads "05".
    return juce::String (index + 1).paddedLeft ('0', 2) + " " + name;
}

TeskProcessor::PatchList TeskProcessor::patchList() const
{
    PatchList list;
    const juce::ScopedLock lock (bankLock);
    list.current = currentPatch;
    for (size_t i = 0; i < list.names.size() && i < bank.size(); ++i)
        list.names[i] = bank[i].name;
    return list;
}
