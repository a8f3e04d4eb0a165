/*
 * Checks how a processor's state is written to a blob and restored from one, for whole, damaged,
 * partial and oddly written input. The tests give a processor a recognisable state, take its blob
 * or frame handwritten XML as one, restore that and compare. Comparing blobs byte for byte covers
 * all that is written; live values, names, the current patch and the panic flag are also checked
 * one by one where they matter. The last test also follows the identity of the bank's trees
 * through a restore and a bank file.
 */
#include <gtest/gtest.h>

#include "PatchTestSupport.h"

#include <functional>

namespace
{
using namespace PatchTestSupport;

void restore (TeskProcessor& processor, const juce::MemoryBlock& blob)
{
    processor.setStateInformation (blob.getData(), (int) blob.getSize());
}

// Both arguments go in as they are, without escaping, so a name such as "&d;" reaches the reader
// as an entity reference.
juce::String patchXml (const juce::String& name, const juce::String& params)
{
    return "<Patch name=\"" + name + "\"><Tesk>" + params + "</Tesk></Patch>";
}

// A processor whose state differs from a fresh one in every part a blob carries.
void makeDistinctive (TeskProcessor& processor)
{
    // The order matters: the level is stored into entry 3 while that is selected, and only then
    // does entry 7 become current, so the later cutoff edit lives in the live values alone.
    processor.selectPatch (3);
    setLive (processor, "org_level", 0.33f);
    processor.storeCurrentPatch ("Renamed Three");
    processor.selectPatch (7);
    setLive (processor, "str_cutoff", 440.0f); // an edit never stored into entry 7
    // Cleared after the last selectPatch, so a flag found set after a restore was raised by the
    // restore.
    processor.panicRequested = false;
}
} // namespace

TEST (StateBlob, RestoresLiveEditsNamesAndCurrentPatchIntoAFreshProcessor)
{
    TeskProcessor original;
    makeDistinctive (original);

    TeskProcessor restored;
    // A fresh processor is not taken to start with the flag clear; without this the check below
    // could report something other than the restore.
    restored.panicRequested = false;
    restore (restored, stateOf (original));

    EXPECT_EQ (restored.currentPatch, 7);
    EXPECT_EQ (namesOf (restored), namesOf (original));
    EXPECT_EQ (restored.bank[3].name, "Renamed Three");
    // The two processors hold separate tree objects, so the trees are compared by content.
    for (size_t i = 0; i < 32; ++i)
        EXPECT_TRUE (restored.bank[i].state.isEquivalentTo (original.bank[i].state)) << i;

    EXPECT_EQ (liveValues (restored), liveValues (original));
    // Entry 7 never received this edit, so 440 can only have come through the blob's live values.
    EXPECT_NEAR (restored.parameterValue ("str_cutoff"), 440.0f, 0.01f);
    EXPECT_FALSE (restored.panicRequested.load()); // a restore selects no patch
    EXPECT_EQ (stateOf (restored), stateOf (original));
}

TEST (StateBlob, TwoWritesGiveIdenticalBytesInTheFrameworkFraming)
{
    TeskProcessor processor;
    makeDistinctive (processor);
    const auto first = stateOf (processor);
    EXPECT_EQ (stateOf (processor), first);

    const auto* bytes = static_cast<const unsigned char*> (first.getData());
    // Nine bytes are the framing alone: four of magic, four of length and the closing zero. The
    // test stops here if there is no more, since the lines below index into the data.
    ASSERT_GT (first.getSize(), 9u);
    EXPECT_EQ (juce::String::fromUTF8 ((const char*) bytes, 4), "VC2!");
    // The length counts the text without header or closing zero: a blob of 109 bytes states 100.
    EXPECT_EQ (juce::ByteOrder::littleEndianInt (bytes + 4), (juce::uint32) first.getSize() - 9);
    EXPECT_EQ (bytes[first.getSize() - 1], 0);

    const auto text = blobText (first);
    // The declaration is followed by a space instead of a line break, and the live tree comes
    // before the Bank.
    EXPECT_TRUE (text.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <TeskState><Tesk><PARAM id=\"org_on\" value=\""));
    EXPECT_FALSE (text.containsAnyOf ("\r\n"));
    // The current index is 7, yet the first Patch is entry 0, which makeDistinctive leaves with
    // its factory name.
    EXPECT_TRUE (text.contains ("</Tesk><Bank current=\"7\"><Patch name=\"Jazz Organ\"><Tesk><PARAM id=\"org_on\""));
    EXPECT_TRUE (text.endsWith ("</Bank></TeskState>"));
}

TEST (StateBlob, NamesWithMarkupAndNonAsciiCharactersSurvive)
{
    TeskProcessor original;
    // Holds all five characters XML escapes, a tab, a two-byte letter and a four-byte symbol, so
    // both the escaping and the UTF-8 handling are exercised.
    const juce::String awkward = juce::CharPointer_UTF8 ("<a & \"b\" 'c'>\tT\xc3\xa9st \xf0\x9f\x8e\xb9");
    original.storeCurrentPatch (awkward);

    TeskProcessor restored;
    restore (restored, stateOf (original));
    EXPECT_EQ (restored.bank[0].name, awkward);
}

// Each blob must be refused as a whole: a reader that applied the good part before meeting the bad
// one would fail here.
TEST (StateBlob, MalformedBlobsChangeNothing)
{
    TeskProcessor source;
    makeDistinctive (source);
    const auto valid = stateOf (source);
    const auto validText = blobText (valid);

    const auto raw = [] (std::initializer_list<int> bytes)
    {
        juce::MemoryBlock blob;
        for (int b : bytes)
            blob.append (&b, 1);
        return blob;
    };
    // Changes one byte in a copy of a valid blob, so nothing else can be the cause of a refusal.
    // With 0x57 the magic reads "WC2!" instead of "VC2!".
    const auto withFirstByte = [&] (juce::uint8 value)
    {
        auto blob = valid;
        static_cast<juce::uint8*> (blob.getData())[0] = value;
        return blob;
    };
    // Opens the elements without closing them; a reader that recursed once per level would go
    // 100000 calls deep before it found the end missing.
    const auto nested = [] (int depth) { return frame ("<TeskState>" + juce::String::repeatedString ("<Tesk>", depth)); };
    // Each entity repeats the one before ten times: a is 10 characters, b 100, c 1000 and d 10000,
    // so a reader that expanded them would turn the three characters of "&d;" into 10000.
    const juce::String laughs = "<!DOCTYPE TeskState [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">"
                                "<!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;&b;&b;\"><!ENTITY d \"&c;&c;&c;&c;&c;&c;&c;&c;&c;&c;\">]>"
                                "<TeskState><Bank current=\"1\">" + patchXml ("&d;", "") + "</Bank></TeskState>";

    struct Case { const char* what; juce::MemoryBlock blob; };
    const Case cases[] = {
        { "empty", {} },
        { "only the framing's eight bytes", raw ({ 0x56, 0x43, 0x32, 0x21, 1, 0, 0, 0 }) },
        { "wrong magic", withFirstByte (0x57) },
        { "zero length", frame (validText, 0) },
        { "negative length", frame (validText, -1) },
        { "most negative length", frame (validText, std::numeric_limits<juce::int32>::min()) },
        { "truncated", juce::MemoryBlock (valid.getData(), valid.getSize() / 2) },
        { "not XML", frame ("this is not xml at all") },
        { "wrong root", frame ("<TeskBank>" + patchXml ("Other", paramXml ("org_level", "0.9")) + "</TeskBank>") },
        { "document type with a system entity", frame ("<!DOCTYPE TeskState [<!ENTITY x SYSTEM \"/dev/zero\">]>"
                                                       "<TeskState><Bank>" + patchXml ("&x;", "") + "</Bank></TeskState>") },
        { "entity bomb", frame (laughs) },
        { "self-referencing entity", frame ("<!DOCTYPE t [<!ENTITY s \"&s;\">]><Tesk>" + juce::String (paramXml ("org_level", "&s;")) + "</Tesk>") },
        { "an entity without a declaration", frame ("<Tesk>" + paramXml ("org_level", "&x;") + "</Tesk>") },
        { "deep nesting", nested (100000) },
        // Not states Tesk writes: taking the index alone would show one patch and play another.
        { "a Bank without a Patch", frame ("<TeskState><Bank current=\"9\"/></TeskState>") },
        { "a Bank of Patches without a parameter tree", frame ("<TeskState><Bank current=\"9\"><Patch name=\"junk\"><Garbage/></Patch>"
                                                                "<Patch name=\"more\"><Garbage><PARAM id=\"org_level\" value=\"0.9\"/></Garbage></Patch>"
                                                                "</Bank></TeskState>") },
        { "live values beside a Bank that fills nothing", frame ("<TeskState><Tesk>" + paramXml ("org_level", "0.9")
                                                                  + "</Tesk><Bank current=\"9\"/></TeskState>") },
    };

    // A lead byte whose continuation bytes are missing, right before the terminating zero: the
    // framework's parser would step over the zero and read on past the buffer.
    juce::MemoryBlock brokenUtf8 = frame (juce::String ("<Tesk>") + paramXml ("org_level", "0.5") + "xx");
    // The last byte is the closing zero, so this replaces the second x. The value 0xf0 announces a
    // sequence of four bytes, of which three are missing.
    static_cast<char*> (brokenUtf8.getData())[brokenUtf8.getSize() - 2] = (char) 0xf0;

    // Builds a new processor for each blob, so a change let through by one case cannot hide or
    // cause a failure in the next.
    auto run = [&] (const char* what, const juce::MemoryBlock& blob)
    {
        SCOPED_TRACE (what);
        TeskProcessor processor;
        makeDistinctive (processor);
        // Taken after the distinctive edits, so a fall back to defaults shows up as a change just
        // as a wrongly applied value does.
        const auto before = stateOf (processor);
        const auto valuesBefore = liveValues (processor);

        processor.setStateInformation (blob.getData(), (int) blob.getSize());

        EXPECT_EQ (stateOf (processor), before);
        EXPECT_EQ (liveValues (processor), valuesBefore);
        EXPECT_EQ (processor.currentPatch, 7);
        EXPECT_FALSE (processor.panicRequested.load());
    };

    for (const auto& c : cases)
        run (c.what, c.blob);
    run ("a lead byte without its continuation before the zero", brokenUtf8);

    // No data at all, with a size that claims some.
    TeskProcessor processor;
    makeDistinctive (processor);
    const auto before = stateOf (processor);
    // The size must not be trusted on its own: reading even the magic through this pointer would
    // crash.
    processor.setStateInformation (nullptr, 100);
    EXPECT_EQ (stateOf (processor), before);
}

// What a blob holds is applied and what it lacks is left alone, with one exception: inside a live
// tree that is present, a missing parameter goes to its default.
TEST (StateBlob, PartialBlobsRestoreWhatTheyHold)
{
    const auto params = paramXml ("org_level", "0.25") + paramXml ("syn_cutoff", "500");
    // Makes Patches named P0, P1 and so on; the one at firstChildless gets no tree. The default of
    // -1 matches no index, so then each Patch has one.
    const auto patches = [] (int count, int firstChildless = -1)
    {
        juce::String text;
        for (int i = 0; i < count; ++i)
            text << (i == firstChildless ? juce::String ("<Patch name=\"empty\"/>")
                                         : patchXml ("P" + juce::String (i), paramXml ("org_level", "0.5")));
        return text;
    };

    struct Case
    {
        const char* what;
        juce::String text;
        // Receives the restored processor and a twin that had the same edits but no restore, so a
        // check can tell what was left untouched.
        std::function<void (const TeskProcessor& restored, const TeskProcessor& before)> check;
    };

    const auto liveFromBlob = [] (const TeskProcessor& p, const TeskProcessor&)
    {
        EXPECT_FLOAT_EQ (p.parameterValue ("org_level"), 0.25f);
        EXPECT_NEAR (p.parameterValue ("syn_cutoff"), 500.0f, 0.01f);
        EXPECT_FLOAT_EQ (p.parameterValue ("str_cutoff"), 2000.0f); // missing: default, not the live 440
    };
    const auto bankUntouched = [] (const TeskProcessor& p, const TeskProcessor& before)
    {
        EXPECT_EQ (namesOf (p), namesOf (before));
        EXPECT_EQ (p.currentPatch, before.currentPatch);
    };
    const auto liveUntouched = [] (const TeskProcessor& p, const TeskProcessor& before)
    {
        EXPECT_EQ (liveValues (p), liveValues (before));
    };

    const Case cases[] = {
        { "bare parameter tree", "<Tesk>" + params + "</Tesk>",
          [=] (auto& p, auto& b) { liveFromBlob (p, b); bankUntouched (p, b); } },
        { "no Bank", "<TeskState><Tesk>" + params + "</Tesk></TeskState>",
          [=] (auto& p, auto& b) { liveFromBlob (p, b); bankUntouched (p, b); } },
        { "Bank without parameters", "<TeskState><Bank current=\"2\">" + patches (5) + "</Bank></TeskState>",
          [=] (auto& p, auto& b)
          {
              // The current index moves to 2 but the live values stay: restoring an index does not
              // load that entry's sound.
              liveUntouched (p, b);
              EXPECT_EQ (p.currentPatch, 2);
              for (int i = 0; i < 5; ++i)
                  EXPECT_EQ (p.bank[(size_t) i].name, "P" + juce::String (i));
              // Five Patches fill entries 0 to 4; the entries after them keep the names they had.
              for (size_t i = 5; i < 32; ++i)
                  EXPECT_EQ (p.bank[i].name, b.bank[i].name) << i;
          } },
        { "40 Patches, one without a tree", "<TeskState><Bank current=\"40\">" + patches (40, 3) + "</Bank></TeskState>",
          [=] (auto& p, auto&)
          {
              // An index past the end is held to the last of the 32 entries, so 40 becomes 31.
              EXPECT_EQ (p.currentPatch, 31);
              EXPECT_EQ (p.bank[2].name, "P2");
              EXPECT_EQ (p.bank[3].name, "P4"); // the childless Patch used up no slot
              // Skipping P3 leaves 39 Patches for 32 entries: each one after the gap moves down by
              // one, so P32 lands in entry 31 and P33 to P39 are dropped.
              EXPECT_EQ (p.bank[31].name, "P32");
          } },
        { "current below the bank", "<TeskState><Bank current=\"-3\">" + patches (1) + "</Bank></TeskState>",
          [] (auto& p, auto&) { EXPECT_EQ (p.currentPatch, 0); } },
        { "current missing", "<TeskState><Bank>" + patches (1) + "</Bank></TeskState>",
          [] (auto& p, auto&) { EXPECT_EQ (p.currentPatch, 0); } },
        { "current not a number", "<TeskState><Bank current=\"x9\">" + patches (1) + "</Bank></TeskState>",
          [] (auto& p, auto&) { EXPECT_EQ (p.currentPatch, 0); } },
        { "current far too large", "<TeskState><Bank current=\"99999999999999999999\">" + patches (1) + "</Bank></TeskState>",
          [] (auto& p, auto&) { EXPECT_EQ (p.currentPatch, 31); } },
        { "Patch without a name", "<TeskState><Bank><Patch><Tesk/></Patch></Bank></TeskState>",
          [] (auto& p, auto&) { EXPECT_EQ (p.bank[0].name, ""); EXPECT_TRUE (p.bank[0].state.isValid()); } },
        { "element names in lower case", "<teskstate><tesk>" + params + "</tesk><bank current=\"4\">"
                                          "<patch name=\"low\"><tesk/></patch></bank></teskstate>",
          [=] (auto& p, auto& b) { liveFromBlob (p, b); EXPECT_EQ (p.currentPatch, 4); EXPECT_EQ (p.bank[0].name, "low"); } },
        { "text before the elements", "<TeskState>note<Tesk>text" + params + "</Tesk><Bank>"
                                      "<Patch name=\"t\">words<Tesk>" + paramXml ("org_level", "0.5") + "</Tesk></Patch></Bank></TeskState>",
          [=] (auto& p, auto& b)
          {
              liveFromBlob (p, b);
              EXPECT_EQ (p.bank[0].name, "t");
              // The loose words come first in the Patch, so this fails if its first child is taken
              // for the tree whatever its kind.
              EXPECT_EQ (p.bank[0].state.getType().toString(), "Tesk");
              EXPECT_EQ (p.bank[0].state.getNumChildren(), 1);
          } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        // Both get the same edits below, but only processor is restored.
        TeskProcessor before, processor;
        makeDistinctive (before);
        makeDistinctive (processor);
        restore (processor, frame (c.text));
        c.check (processor, before);
        EXPECT_FALSE (processor.panicRequested.load());
    }
}

TEST (StateBlob, LengthBeyondTheDataCutsTheTextAtTheEndOfTheData)
{
    TeskProcessor source;
    makeDistinctive (source);
    const auto valid = stateOf (source);

    // A length that overstates the data is cut to the data: complete text still reads.
    auto overstated = valid;
    // The second group of four bytes is the length field, kept little-endian on any machine. A
    // blob of 1000 bytes now claims 4000 bytes of text.
    static_cast<juce::uint32*> (overstated.getData())[1] = juce::ByteOrder::swapIfBigEndian ((juce::uint32) valid.getSize() * 4);
    TeskProcessor processor;
    restore (processor, overstated);
    EXPECT_EQ (processor.currentPatch, 7);
    EXPECT_EQ (stateOf (processor), valid);

    // Cut inside the text it no longer parses, and nothing changes.
    auto cut = juce::MemoryBlock (overstated.getData(), overstated.getSize() - 40);
    // The 40 bytes cut off are more than the closing zero and the 19 characters of
    // "</Bank></TeskState>", so the root element is left open.
    TeskProcessor untouched;
    const auto before = stateOf (untouched);
    restore (untouched, cut);
    EXPECT_EQ (stateOf (untouched), before);
}

TEST (StateBlob, StoredValuesSettleIntoOneFormAfterARestore)
{
    // One value for each way a number can be off: empty, a word, a leading space, a trailing zero,
    // not a number, and no value attribute at all.
    const juce::String tree = "<Tesk>" + paramXml ("org_rotdrv", "") + paramXml ("org_level", "abc") + paramXml ("org_lo", " 7")
                            + paramXml ("str_level", "0.50") + paramXml ("syn_level", "nan") + "<PARAM id=\"mst_echo\"/></Tesk>";
    TeskProcessor processor;
    restore (processor, frame ("<TeskState>" + tree + "</TeskState>"));
    const auto once = stateOf (processor);

    // Every value became a number, written as the framework writes one.
    const auto live = blobText (once).upToFirstOccurrenceOf ("<Bank", false, false);
    // "0.50" loses its trailing zero and " 7" becomes "7.0". Only the text before the Bank is
    // searched, so a bank entry cannot satisfy or spoil these checks.
    EXPECT_TRUE (live.contains (paramXml ("str_level", "0.5")));
    EXPECT_TRUE (live.contains (paramXml ("org_lo", "7.0")));
    EXPECT_FALSE (live.contains ("value=\"\""));
    EXPECT_FALSE (live.contains ("abc"));
    EXPECT_FALSE (live.containsIgnoreCase ("nan"));

    // One restore has to be enough: writing, restoring and writing again must give the same bytes,
    // or a session would look changed each time it is saved.
    restore (processor, once);
    EXPECT_EQ (stateOf (processor), once);
}

// Hosts restore the state they hold again and again (a project load, an undo, a preset switch):
// a slot whose values the blob repeats keeps the very tree it holds, and only the slots that
// changed get new ones, with the values the blob gives.
TEST (StateBlob, SlotsWhoseValuesARestoreRepeatsKeepTheirTrees)
{
    TeskProcessor edited;
    makeDistinctive (edited);
    edited.selectPatch (5);
    setLive (edited, "syn_cutoff", 1234.0f);
    edited.storeCurrentPatch ("Five Edited");
    const auto blob = stateOf (edited);

    TeskProcessor processor;
    // Starts from the same edits as the blob's source, so entry 5 is the only one whose values
    // differ.
    makeDistinctive (processor);
    // A slot holding the same numbers in another form than a restore builds (text, a property
    // more) is no tree the blob's slot would be: it is replaced.
    auto asText = processor.bank[9].state.createCopy();
    // The number stays the same but is now held as a string.
    asText.getChild (0).setProperty ("value", asText.getChild (0)["value"].toString(), nullptr);
    processor.bank[9].state = asText;
    auto extraProperty = processor.bank[10].state.createCopy();
    extraProperty.getChild (0).setProperty ("note", 1, nullptr);
    processor.bank[10].state = extraProperty;

    // A ValueTree copy refers to the same underlying tree, so these keep the old trees alive and
    // no new tree can take the address of one that was freed.
    std::vector<juce::ValueTree> held;
    for (const auto& entry : processor.bank)
        held.push_back (entry.state);

    restore (processor, blob);
    for (size_t i = 0; i < 32; ++i)
    {
        const bool changed = i == 5 || i == 9 || i == 10;
        // Comparing with == asks whether both refer to the same tree object, not whether their
        // contents match; the next check covers the contents.
        EXPECT_EQ (processor.bank[i].state == held[i], ! changed) << i;
        EXPECT_TRUE (processor.bank[i].state.isEquivalentTo (edited.bank[i].state)) << i;
    }
    EXPECT_EQ (processor.bank[5].name, "Five Edited");
    EXPECT_EQ (stateOf (processor), blob);

    // A bank file is read the same way.
    const juce::TemporaryFile file (".teskbank");
    ASSERT_TRUE (edited.saveBankFile (file.getFile()));
    // Entries 5, 9 and 10 got new trees from the restore, so the list is taken again; the bank
    // file repeats what all 32 now hold, and none may be replaced.
    held.clear();
    for (const auto& entry : processor.bank)
        held.push_back (entry.state);
    ASSERT_TRUE (processor.loadBankFile (file.getFile().withFileExtension ("teskbank")));
    for (size_t i = 0; i < 32; ++i)
        EXPECT_TRUE (processor.bank[i].state == held[i]) << i;
}
