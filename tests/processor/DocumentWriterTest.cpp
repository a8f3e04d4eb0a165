/*
 * Checks Tesk's own XML writer byte for byte against the text JUCE's XmlElement makes of the same
 * data. The first test feeds DocumentWriter a tree of difficult values in both layouts. The second
 * edits two bank entries of a processor, then rebuilds the state blob, the patch file and the bank
 * file from its live parameters and bank with framework calls. The expected text is computed at
 * run time, so a failure means that the two writers disagree, not that a stored sample has gone
 * stale.
 */
#include <gtest/gtest.h>

#include "PatchTestSupport.h"
#include "processor/DocumentWriter.h"
#include "processor/PatchState.h"

#include <cmath>
#include <limits>

namespace
{
using namespace PatchTestSupport;

// The default format breaks and indents lines. singleLine() returns a changed copy, so its result
// has to be assigned back. The string is built from pointer and length and needs no terminating
// null in the stream.
std::string frameworkText (const juce::XmlElement& root, DocumentWriter::Layout layout)
{
    auto format = juce::XmlElement::TextFormat();
    if (layout == DocumentWriter::Layout::singleLine)
        format = format.singleLine();
    juce::MemoryOutputStream out;
    root.writeTo (out, format);
    return { static_cast<const char*> (out.getData()), out.getDataSize() };
}

// The bank as the framework wrote it: one "Patch" per entry, its tree as the element made of it.
void frameworkPatches (juce::XmlElement& parent, const std::vector<BankEntry>& entries)
{
    for (const auto& entry : entries)
    {
        auto* patch = parent.createNewChildElement ("Patch");
        patch->setAttribute ("name", entry.name);
        // createXml() gives null for an invalid tree, and such an entry becomes a "Patch" with
        // just its name. addChildElement() takes ownership of the element, hence the release().
        if (auto xml = entry.state.createXml())
            patch->addChildElement (xml.release());
    }
}

// Values whose text the framework makes in each of its ways (integers, fixed decimals, exponents,
// signs), and text that needs each kind of escape or none.
juce::ValueTree awkwardTree()
{
    juce::ValueTree tree ("Tesk");
    // Some of these are floats widened to double: 0.4f becomes 0.4000000059604645, which takes
    // many more digits to write than 0.4 does.
    const double numbers[] = { 0.0, -0.0, 1.0, -3.0, 0.5, 0.1, 1.0 / 3.0, 899.9999389648438, 12345.678, 1.0e6,
                               -2.5e7, 1.0e-5, 3.0e-12, 0.4000000059604645, 20000.0, 1.0e300,
                               std::numeric_limits<double>::denorm_min() };
    int n = 0;
    for (const auto number : numbers)
    {
        juce::ValueTree child ("PARAM");
        child.setProperty ("id", "n" + juce::String (n++), nullptr);
        child.setProperty ("value", number, nullptr);
        tree.appendChild (child, nullptr);
    }

    const juce::String texts[] = { "", "plain words (and) [brackets] {braces} 1+1=2 ~/*%$#@!?|\\",
                                   "<&>\"'", "tab\there, line\nfeed, return\r", "`^ grave and caret",
                                   juce::String::fromUTF8 ("\xc3\xa9t\xc3\xa9 \xe2\x82\xac \xf0\x9d\x84\x9e \xef\xbf\xbd"),
                                   juce::String::repeatedString ("long name ", 12) };
    for (const auto& text : texts)
    {
        juce::ValueTree child ("PARAM");
        // The text goes into two attributes, so the 120-character one also pushes the second
        // attribute past the wrapping length.
        child.setProperty ("id", text, nullptr);
        child.setProperty ("value", text, nullptr);
        tree.appendChild (child, nullptr);
    }

    juce::ValueTree mixed ("Mixed");
    mixed.setProperty ("int", 42, nullptr);
    // The cast binds before the shift; shifting a plain int by 40 would overflow it.
    mixed.setProperty ("int64", (juce::int64) 1 << 40, nullptr);
    mixed.setProperty ("bool", true, nullptr);
    mixed.setProperty ("a_rather_long_attribute_name_that_fills_the_line", "and a value to go with it", nullptr);
    mixed.setProperty ("wrapped", 1.5, nullptr);
    mixed.setProperty ("wrappedAgain", "x", nullptr);
    mixed.appendChild (juce::ValueTree ("Empty"), nullptr);
    // Attribute lines of exactly the wrapping length and one past it: only the second wraps.
    for (const int length : { 60, 61 })
    {
        // Besides its value, the attribute takes five characters: a leading space, the name, the
        // equals sign and two quotes. So 55 x's make a line of 60 and 56 make 61, and "b" shows
        // whether the line was broken.
        juce::ValueTree edge ("Edge");
        edge.setProperty ("a", juce::String::repeatedString ("x", length - 5), nullptr);
        edge.setProperty ("b", "y", nullptr);
        mixed.appendChild (edge, nullptr);
    }
    juce::ValueTree nested ("Nested");
    nested.appendChild (juce::ValueTree ("Deeper").setProperty ("v", 2.25, nullptr), nullptr);
    mixed.appendChild (nested, nullptr);
    tree.appendChild (mixed, nullptr);
    return tree;
}
} // namespace

// Hosts' projects and users' files compare and read as before only if Tesk writes exactly what the
// framework's writer wrote: every number, escape, indent and wrapped attribute line.
TEST (DocumentWriter, WritesTheFrameworksBytesForAnyTree)
{
    for (const auto layout : { DocumentWriter::Layout::singleLine, DocumentWriter::Layout::lines })
    {
        const auto tree = awkwardTree();
        DocumentWriter writer (layout);
        writer.tree (tree);
        // The streamed flag names the failing layout: 1 for lines, 0 for singleLine.
        EXPECT_EQ (writer.finish(), frameworkText (*tree.createXml(), layout)) << (layout == DocumentWriter::Layout::lines);
    }
}

TEST (DocumentWriter, StateBlobAndFilesAreTheFrameworksBytes)
{
    TeskProcessor processor;
    // Live edits come before storeCurrentPatch(), which captures the live values in the selected
    // entry. The expected documents take names and trees from the bank afterwards, so whatever the
    // store makes of this long name is on both sides of the comparison.
    processor.selectPatch (3);
    setLive (processor, "org_level", 0.33f);
    processor.storeCurrentPatch (juce::String::fromUTF8 ("Renamed <&> \"Three\" \xc3\xa9\xf0\x9d\x84\x9e ")
                                 + juce::String::repeatedString ("long ", 60));
    processor.selectPatch (7);
    setLive (processor, "str_cutoff", 440.0f);
    processor.randomise (3);
    processor.storeCurrentPatch ("Random");

    // The blob: the framework's framing around a single line.
    {
        juce::XmlElement root ("TeskState");
        // Child order is part of the bytes: the live parameters come first, then the bank.
        root.addChildElement (processor.parameters.copyState().createXml().release());
        auto* bank = root.createNewChildElement ("Bank");
        bank->setAttribute ("current", processor.currentPatch);
        frameworkPatches (*bank, processor.bank);
        juce::MemoryBlock expected;
        juce::AudioProcessor::copyXmlToBinary (root, expected);
        EXPECT_TRUE (stateOf (processor) == expected);
    }

    // The temporary files are deleted when these objects go out of scope, so both must outlive the
    // reads below.
    const juce::TemporaryFile patchFile (".teskpatch"), bankFile (".teskbank");
    ASSERT_TRUE (processor.savePatchFile (patchFile.getFile()));
    {
        juce::XmlElement root ("TeskPatch");
        // A patch file is named after the file it is saved to, not after the bank entry.
        root.setAttribute ("name", cleanPatchName (patchFile.getFile().getFileNameWithoutExtension()));
        root.addChildElement (processor.parameters.copyState().createXml().release());
        EXPECT_EQ (patchFile.getFile().loadFileAsString().toStdString(), frameworkText (root, DocumentWriter::Layout::lines));
    }

    ASSERT_TRUE (processor.saveBankFile (bankFile.getFile()));
    {
        juce::XmlElement root ("TeskBank");
        // Unlike the bank inside the state blob, the bank file has no "current" attribute.
        frameworkPatches (root, processor.bank);
        juce::MemoryBlock written;
        ASSERT_TRUE (bankFile.getFile().loadFileAsData (written));
        EXPECT_EQ (written.toString().toStdString(), frameworkText (root, DocumentWriter::Layout::lines));
    }
}
