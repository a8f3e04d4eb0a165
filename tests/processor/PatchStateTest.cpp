#include <gtest/gtest.h>

#include "PatchTestSupport.h"
#include "common/AllocationCounter.h"
#include "common/TempFolder.h"
#include "processor/PatchState.h"

#include <cmath>
#include <functional>
#include <string>

namespace
{
using namespace PatchTestSupport;

juce::String repeated (const juce::String& piece, int bytes)
{
    return juce::String::repeatedString (piece, bytes / juce::jmax (1, (int) piece.getNumBytesAsUTF8()));
}

// Distinct attribute names, 32 to an element (the most an element may carry). The fixtures are
// built in plain strings: asking a growing framework string its length each round is quadratic.
juce::String distinctAttributes (int bytes)
{
    std::string text;
    for (int i = 0; (int) text.size() < bytes; ++i)
    {
        text += "<x";
        for (int a = 0; a < 32; ++a)
            text += " n" + std::to_string (i * 32 + a) + "=\"1\"";
        text += "/>";
    }
    return juce::String (text);
}

juce::String distinctUnknownIds (int bytes)
{
    std::string text;
    for (int i = 0; (int) text.size() < bytes; ++i)
        text += "<PARAM id=\"u" + std::to_string (i) + "\" value=\"1\"/>";
    return juce::String (text);
}
} // namespace

TEST (PatchState, NamesAreCutToTheLongestFileNameOnACharacterBoundary)
{
    const auto utf32 = [] (juce::juce_wchar c, int count)
    {
        std::vector<juce::juce_wchar> text ((size_t) count, c);
        text.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (text.data()));
    };

    struct Case { const char* what; juce::String name, kept; bool writable = true; };
    const Case cases[] = {
        { "as long as a file name may be", utf32 ('a', 255), utf32 ('a', 255) },
        { "one longer", utf32 ('a', 256), utf32 ('a', 255) },
        { "two-byte characters", utf32 (0xe9, 400), utf32 (0xe9, 255) },
        { "four-byte characters", utf32 (0x1f3b9, 400), utf32 (0x1f3b9, 255) },
        // No document can hold these; a name that comes with them is cleaned first.
        { "cleaned, then cut", utf32 (0xd800, 1000), utf32 (0xfffd, 255), false },
    };

    const TempFolder temporary ("tesk-patch-names");
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (cleanPatchName (c.name), c.kept);
        EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (cleanPatchName (c.name).toRawUTF8(), 1 << 20));

        TeskProcessor processor;
        processor.storeCurrentPatch (c.name);
        EXPECT_EQ (processor.bank[0].name, c.kept) << "stored";
        if (! c.writable)
            continue;

        juce::XmlElement patch ("TeskPatch");
        patch.setAttribute ("name", c.name);
        patch.addChildElement (processor.parameters.copyState().createXml().release());
        const auto file = temporary.get().getChildFile ("long.teskpatch");
        ASSERT_TRUE (patch.writeTo (file));
        processor.selectPatch (4);
        ASSERT_TRUE (processor.loadPatchFile (file));
        EXPECT_EQ (processor.bank[4].name, c.kept) << "from a patch file";

        const auto state = "<TeskState><Bank><Patch name=\"" + c.name + "\"><Tesk/></Patch></Bank></TeskState>";
        const auto blob = frame (state);
        processor.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (processor.bank[0].name, c.kept) << "from a state";
    }
}

// What a document holds beyond what Tesk reads from it is never built: reading a megabyte of
// any content allocates about as often as reading Tesk's own patch, never once per character,
// per element or per attribute (which is what turned long names and values into minutes and
// unknown elements into gigabytes).
TEST (PatchState, ReadingAllocatesNothingPerCharacterElementOrAttribute)
{
    const int size = 1 << 20;
    struct Case { const char* what; juce::String name, tree; };
    const Case cases[] = {
        { "Tesk's own", "Own", "" },
        { "a long name", repeated ("n", size), "" },
        { "a long number", "Number", "<PARAM id=\"org_level\" value=\"0." + repeated ("0", size) + "1\"/>" },
        { "a million leading spaces", "Spaces", "<PARAM id=\"org_level\" value=\"" + repeated (" ", size) + "0.5\"/>" },
        { "a value of character references", "References", "<PARAM id=\"org_level\" value=\"" + repeated ("&amp;", size) + "\"/>" },
        { "distinct attribute names", "Attributes", distinctAttributes (size) },
        { "unknown elements", "Unknown", repeated ("<G/>", size) },
        { "ids that name no parameter", "Ids", distinctUnknownIds (size) },
    };

    const TempFolder temporary ("tesk-patch-reading");
    const auto file = temporary.get().getChildFile ("p.teskpatch");
    TeskProcessor processor;
    const auto own = processor.parameters.copyState().createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const auto ownParams = own.fromFirstOccurrenceOf ("<Tesk>", false, false).upToLastOccurrenceOf ("</Tesk>", false, false);

    std::size_t ownFile = 0, ownState = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto tree = "<Tesk>" + ownParams + c.tree + "</Tesk>";
        ASSERT_TRUE (file.replaceWithText ("<TeskPatch name=\"" + c.name + "\">" + tree + "</TeskPatch>", false, false, nullptr));
        const auto blob = frame ("<TeskState>" + tree + "<Bank current=\"1\"><Patch name=\"" + c.name + "\">" + tree + "</Patch></Bank></TeskState>");

        std::size_t fileAllocations = 0, stateAllocations = 0;
        {
            AllocationCounter::Scope scope;
            ASSERT_TRUE (processor.loadPatchFile (file));
            fileAllocations = scope.count();
        }
        {
            AllocationCounter::Scope scope;
            processor.setStateInformation (blob.getData(), (int) blob.getSize());
            stateAllocations = scope.count();
        }
        ASSERT_EQ (processor.currentPatch, 1);
        processor.selectPatch (0);

        if (ownFile == 0)
        {
            ownFile = fileAllocations;
            ownState = stateAllocations;
        }
        EXPECT_LT (fileAllocations, ownFile + 200) << "patch file";
        EXPECT_LT (stateAllocations, ownState + 400) << "state";
    }
}

// Whatever a host restores, the patch and the bank Tesk then writes are documents it reads back.
TEST (PatchState, EverythingTeskWritesAfterARestoreItReadsBack)
{
    TeskProcessor reference;
    const auto own = reference.parameters.copyState().createXml()->toString (juce::XmlElement::TextFormat().singleLine().withoutHeader());
    const auto ownParams = own.fromFirstOccurrenceOf ("<Tesk>", false, false).upToLastOccurrenceOf ("</Tesk>", false, false);

    // 5 MB in an attribute of a slot, a megabyte of spaces before a value, a megabyte-long name,
    // and unknown elements: all within a state's limit, all beyond a file's.
    const auto bigAttribute = "<Tesk note=\"" + repeated ("x", 5 << 20) + "\">" + ownParams + "</Tesk>";
    const auto spacedValue = "<Tesk>" + ownParams + "<PARAM id=\"org_level\" value=\"" + repeated (" ", 1 << 20) + "0.25\"/></Tesk>";
    const auto unknown = "<Tesk>" + ownParams + repeated ("<Unknown/>", 5 << 20) + "</Tesk>";
    const auto state = "<TeskState>" + spacedValue + "<Bank current=\"0\">"
                     + "<Patch name=\"Attribute\">" + bigAttribute + "</Patch>"
                     + "<Patch name=\"" + repeated ("n", 1 << 20) + "\">" + spacedValue + "</Patch>"
                     + "<Patch name=\"Unknown\">" + unknown + "</Patch>"
                     + "</Bank></TeskState>";
    const auto blob = frame (state);

    TeskProcessor processor;
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
    ASSERT_EQ (processor.bank[0].name, "Attribute");
    EXPECT_FLOAT_EQ (processor.parameterValue ("org_level"), 0.25f);

    const TempFolder temporary ("tesk-write-read");
    const auto patchFile = temporary.get().getChildFile ("Restored.teskpatch");
    const auto bankFile = temporary.get().getChildFile ("Restored.teskbank");
    ASSERT_TRUE (processor.saveBankFile (bankFile));
    ASSERT_TRUE (processor.savePatchFile (patchFile));
    EXPECT_LT (bankFile.getSize(), 1 << 20);
    EXPECT_LT (patchFile.getSize(), 1 << 16);

    TeskProcessor loaded;
    EXPECT_TRUE (loaded.loadBankFile (bankFile));
    EXPECT_EQ (loaded.bank[1].name, repeated ("n", (int) maxPatchNameLength));
    loaded.selectPatch (1);
    EXPECT_FLOAT_EQ (loaded.parameterValue ("org_level"), 0.25f);
    EXPECT_TRUE (loaded.loadPatchFile (patchFile));
    EXPECT_FLOAT_EQ (loaded.parameterValue ("org_level"), 0.25f);

    // The state Tesk writes is small again and restores to the same bytes.
    const auto written = stateOf (processor);
    EXPECT_LT (written.getSize(), (size_t) 1 << 20);
    TeskProcessor restored;
    restored.setStateInformation (written.getData(), (int) written.getSize());
    EXPECT_EQ (stateOf (restored), written);
}

// A stored value is read as the very number its text writes, however many digits it has and
// wherever its point and exponent put them; every other text is read as before (a number at its
// start, no number as 0, nothing that is not a finite number past 0).
TEST (PatchState, NumbersAreReadExactlyHoweverManyDigitsTheyHave)
{
    const auto zeros = [] (int count) { return std::string ((size_t) count, '0'); };
    const float small = 0.00028f; // written with more digits than the framework's reader takes

    struct Case { const char* what; std::string text; double number; };
    const Case cases[] = {
        { "a one and 2000 zeros is beyond a double", "1" + zeros (2000), 0.0 },
        { "and so is its negative", "-1" + zeros (2000), 0.0 },
        { "a one and 999 zeros", "1" + zeros (999), 0.0 },
        { "a half and 3000 zeros", "0.5" + zeros (3000), 0.5 },
        { "digits beyond any kept, against the exponent", "25" + zeros (2000) + "e-2002", 0.25 },
        { "zeros behind the point, against the exponent", "0." + zeros (2000) + "25e2000", 0.25 },
        { "an exponent past the largest, against the digits", "0.001e310", 1.0e307 },
        { "an exponent past the smallest, against the digits", "1000e-310", 1.0e-307 },
        { "a float's text of twenty places", juce::var ((double) small).toString().toStdString(), (double) small },
        // The forms read as before.
        { "white space, a sign and what follows", " \t\r\n+7.5e-1 and more", 0.75 },
        { "a point first", ".5", 0.5 },
        { "a point last", "5.", 5.0 },
        { "a second point ends it", "1.5.3", 1.5 },
        { "an exponent without digits", "2e", 2.0 },
        { "an exponent with a sign and no digits", "2E+x", 2.0 },
        { "a capital exponent", "1E2", 100.0 },
        { "negative zero", "-0", -0.0 },
        { "below the smallest, of its sign", "-1e-400", -0.0 },
        { "far past the largest", "1e99999999999999999999", 0.0 },
        { "no digits", "", 0.0 },
        { "a point alone", ".", 0.0 },
        { "two signs", "+-5", 0.0 },
        { "a space after the sign", "- 5", 0.0 },
        { "not a number", "nan", 0.0 },
        { "infinity", "-inf", 0.0 },
        { "hexadecimal", "0x10", 0.0 },
        { "a space that is not ASCII", "\xc2\xa0" "5", 0.0 },
    };

    TeskProcessor processor;
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto text = "<Tesk><PARAM id=\"org_level\" value=\"" + c.text + "\"/></Tesk>";
        const auto document = readPatchDocument (processor.parameters, text.data(), text.size());
        ASSERT_TRUE (document.has_value());
        ASSERT_EQ (document->tree.getNumChildren(), 1);
        const double number = document->tree.getChild (0)["value"];
        EXPECT_EQ (number, c.number);
        EXPECT_EQ (std::signbit (number), std::signbit (c.number));
    }
}

// A value a parameter holds is written as the framework writes the number, in as many as twenty
// places; a slot that holds it restores to the very same value and text.
TEST (PatchState, StoredValuesOfManyPlacesRestoreAsTheyWere)
{
    TeskProcessor processor;
    for (const float value : { 0.00028f, 0.0000123f, 0.000987f, -0.00042f })
    {
        SCOPED_TRACE (value);
        setLive (processor, "mst_volume", std::abs (value));
        setLive (processor, "syn_pan", value);
        processor.storeCurrentPatch ("Small");

        const auto written = stateOf (processor);
        TeskProcessor restored;
        restored.setStateInformation (written.getData(), (int) written.getSize());
        EXPECT_EQ (stateOf (restored), written);
        restored.selectPatch (0);
        EXPECT_EQ (restored.parameterValue ("mst_volume"), processor.parameterValue ("mst_volume"));
    }
}
