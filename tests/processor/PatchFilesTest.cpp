/*
 * Checks how a TeskProcessor saves and loads patch and bank files, mostly in a temporary folder
 * made anew for each test. A typical test selects a slot, changes live values so that they differ
 * from the stored ones, clears panicRequested and takes a snapshot. It then saves or loads, and
 * compares the bank, the live values, the selected slot and the flag with what it expects. A
 * successful load must raise the flag; a refused one must leave the state as it was. Further cases
 * disturb the file system with size limits, pipes, read faults and read-only folders.
 */
#include <gtest/gtest.h>

#include "PatchTestSupport.h"
#include "ReadFaults.h"
#include "common/TempFolder.h"
#include "processor/SafeXml.h"

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <unistd.h>
#include <chrono>
#include <fcntl.h>
#include <future>
#include <sys/stat.h>

namespace
{
using namespace PatchTestSupport;

// GoogleTest builds a new fixture object for each test, so files written by one test are not seen
// by the next.
class PatchFiles : public ::testing::Test
{
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // folder that could not be made.
    void SetUp() override { ASSERT_TRUE (folder.isDirectory()); }

    // The text goes to disk as UTF-8 without a byte order mark, and the null line ending leaves
    // its line breaks as given, so a case controls the exact bytes the reader meets.
    juce::File write (const juce::String& name, const juce::String& text) const
    {
        auto file = folder.getChildFile (name);
        file.replaceWithText (text, false, false, nullptr);
        return file;
    }

    // Members are initialized in the order they are declared, and folder refers into temporary, so
    // temporary has to stay first.
    TempFolder temporary { "tesk-patch-files" };
    const juce::File& folder = temporary.get();
};

} // namespace

// A save replaces whatever follows the last dot of the chosen name, and the slot takes the base
// name that is left. For "a.b.c" the ".c" counts as the extension, which gives the file
// "a.b.teskpatch" and the name "a.b".
TEST_F (PatchFiles, SavedPatchGetsItsExtensionAndLoadsIntoAnotherSlot)
{
    struct Case { const char* chosen; const char* written; const char* name; };
    const Case cases[] = {
        { "Pad.txt", "Pad.teskpatch", "Pad" },
        { "Pad", "Pad.teskpatch", "Pad" },
        { "a.b.c", "a.b.teskpatch", "a.b" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.chosen);
        TeskProcessor processor;
        processor.selectPatch (4);
        setLive (processor, "str_cutoff", 440.0f);
        setLive (processor, "org_bar9", 5.0f);
        const auto saved = liveValues (processor);
        // Cleared here so that the check after the save shows what the save did, not what the
        // setup did.
        processor.panicRequested = false;

        ASSERT_TRUE (processor.savePatchFile (folder.getChildFile (c.chosen)));
        const auto written = folder.getChildFile (c.written);
        ASSERT_TRUE (written.existsAsFile());
        EXPECT_EQ (processor.bank[4].name, c.name);
        // Saving stores the sound that is playing; it must neither alter the live values nor ask
        // for a panic.
        EXPECT_EQ (liveValues (processor), saved);
        EXPECT_FALSE (processor.panicRequested.load());

        const auto xml = juce::parseXML (written);
        ASSERT_NE (xml, nullptr);
        EXPECT_EQ (xml->getStringAttribute ("name"), c.name);

        // The load goes to a slot other than the one saved, so the name and values found there
        // must have come from the file.
        processor.selectPatch (10);
        ASSERT_TRUE (processor.loadPatchFile (written));
        EXPECT_EQ (processor.currentPatch, 10);
        EXPECT_EQ (processor.bank[10].name, c.name);
        EXPECT_EQ (liveValues (processor), saved);
        EXPECT_TRUE (processor.panicRequested.load());
        // The first two cases both write "Pad.teskpatch". Were the file left in place, the second
        // case could find the first one's file and pass without having written its own.
        written.deleteFile();
    }
}

// An empty name attribute is kept as an empty name, while a missing one falls back to the file's
// base name. The tree is found by element name, past other elements and text, and the names of
// root and tree match in either case.
TEST_F (PatchFiles, PatchFileNameAndTreeRules)
{
    struct Case
    {
        const char* what;
        const char* text;
        const char* entryName;
        // Differs from row to row, so the value read back belongs to the row's own document.
        float orgLevel;
    };
    const Case cases[] = {
        { "empty name attribute", "<TeskPatch name=\"\"><Tesk>" "<PARAM id=\"org_level\" value=\"0.2\"/></Tesk></TeskPatch>", "", 0.2f },
        { "no name attribute: the file's base name", "<TeskPatch><Tesk><PARAM id=\"org_level\" value=\"0.3\"/></Tesk></TeskPatch>",
          "Named By File", 0.3f },
        { "the first child named Tesk is the tree", "<TeskPatch name=\"Odd\"><Other/><Tesk><PARAM id=\"org_level\" value=\"0.4\"/></Tesk></TeskPatch>",
          "Odd", 0.4f },
        { "text before the tree is not the tree", "<TeskPatch name=\"Text\">some words<Tesk><PARAM id=\"org_level\" value=\"0.6\"/></Tesk></TeskPatch>",
          "Text", 0.6f },
        { "lower-case root", "<teskpatch name=\"low\"><tesk><PARAM id=\"org_level\" value=\"0.7\"/></tesk></teskpatch>", "low", 0.7f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TeskProcessor processor;
        processor.selectPatch (2);
        ASSERT_TRUE (processor.loadPatchFile (write ("Named By File.teskpatch", c.text)));
        EXPECT_EQ (processor.bank[2].name, c.entryName);
        // The stored tree holds just the one PARAM the file lists. Parameters the file leaves out
        // get their defaults in the live values and are not added to the slot.
        EXPECT_EQ (processor.bank[2].state.getNumChildren(), 1);
        EXPECT_FLOAT_EQ (processor.parameterValue ("org_level"), c.orgLevel);
        EXPECT_FLOAT_EQ (processor.parameterValue ("org_lo"), 36.0f); // the rest at defaults
    }
}

TEST_F (PatchFiles, BankRoundTripRestoresEntriesAsStoredAndSelectsTheFirst)
{
    TeskProcessor processor;
    // The first of these is near the start of the bank, 31 is the last slot, and the cutoffs
    // differ by slot (301, 317 and 331), so entries that changed places would show.
    for (int i : { 1, 17, 31 })
    {
        processor.selectPatch (i);
        setLive (processor, "syn_cutoff", 300.0f + (float) i);
        processor.storeCurrentPatch ("Mine " + juce::String (i));
    }
    processor.selectPatch (17);
    setLive (processor, "syn_cutoff", 9000.0f); // never stored: not in the file
    const auto names = namesOf (processor);
    std::vector<juce::ValueTree> trees;
    // A ValueTree is a handle to shared data. Without createCopy the saved trees could follow
    // later changes to the bank, and the comparison below would prove nothing.
    for (auto& entry : processor.bank)
        trees.push_back (entry.state.createCopy());

    const auto chosen = folder.getChildFile ("Set.xml");
    ASSERT_TRUE (processor.saveBankFile (chosen));
    const auto written = folder.getChildFile ("Set.teskbank");
    ASSERT_TRUE (written.existsAsFile());

    // The factory bank overwrites the stored patches and slot 9 is selected, so neither the names
    // nor the selection of slot 0 can be left over from before the load.
    processor.loadFactoryBank();
    processor.selectPatch (9);
    processor.panicRequested = false;
    ASSERT_TRUE (processor.loadBankFile (written));

    EXPECT_EQ (namesOf (processor), names);
    for (size_t i = 0; i < 32; ++i)
        EXPECT_EQ (processor.bank[i].state.toXmlString(), trees[i].toXmlString()) << i;
    EXPECT_EQ (processor.currentPatch, 0);
    EXPECT_TRUE (processor.panicRequested.load());

    processor.selectPatch (17);
    // Slot 17 was stored with 300 + 17 = 317. The 9000 set afterwards was live when the bank was
    // saved but never stored, so it must not come back.
    EXPECT_NEAR (processor.parameterValue ("syn_cutoff"), 317.0f, 0.01f);
}

TEST_F (PatchFiles, BankFileFillsOnlyTheSlotsItHas)
{
    // Builds count elements named B0, B1 and so on, each with a small parameter tree. The numbers
    // show which element went into which slot.
    const auto patches = [] (int count, const char* tag = "Patch")
    {
        juce::String text;
        for (int i = 0; i < count; ++i)
            text << "<" << tag << " name=\"B" << i << "\"><Tesk>" << paramXml ("org_level", "0.5") << "</Tesk></" << tag << ">";
        return text;
    };

    struct Case
    {
        const char* what;
        juce::String text;
        int filled;
    };
    // Of forty patches B0 to B31 fill the bank and the last eight are dropped. An element without
    // a usable tree is passed over without taking a slot, so in those cases B0 still lands in slot
    // 0 and B1 in slot 1.
    const Case cases[] = {
        { "three", "<TeskBank>" + patches (3) + "</TeskBank>", 3 },
        { "forty", "<TeskBank>" + patches (40) + "</TeskBank>", 32 },
        { "childless Patches use no slot", "<TeskBank><Patch name=\"x\"/><Patch name=\"y\">only text</Patch>" + patches (2) + "</TeskBank>", 2 },
        { "lower-case names", "<teskbank>" + patches (2, "patch") + "</teskbank>", 2 },
        { "Patches without a parameter tree use no slot", "<TeskBank><Patch name=\"g\"><Garbage/></Patch>" + patches (2) + "</TeskBank>", 2 },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TeskProcessor processor;
        processor.selectPatch (5);
        processor.panicRequested = false;
        // An untouched processor supplies the names expected in the slots the file does not reach.
        // With three patches, slots 0 to 2 become B0 to B2 and slots 3 to 31 keep their names.
        const TeskProcessor reference;

        ASSERT_TRUE (processor.loadBankFile (write ("b.teskbank", c.text)));
        for (int i = 0; i < 32; ++i)
            EXPECT_EQ (processor.bank[(size_t) i].name, i < c.filled ? "B" + juce::String (i) : reference.bank[(size_t) i].name) << i;
        EXPECT_EQ (processor.currentPatch, 0);
        EXPECT_TRUE (processor.panicRequested.load());
    }
}

TEST_F (PatchFiles, RejectedFilesChangeNothing)
{
    // Opens depth elements and closes none. A parser that calls itself for each element would go
    // that many calls deep before it reached the end of the text.
    const auto nested = [] (int depth) { return "<TeskBank><Patch name=\"deep\">" + juce::String::repeatedString ("<Tesk>", depth); };
    write ("secret.txt", "the contents of some private file");
    const juce::String validPatch = "<TeskPatch name=\"ok\"><Tesk>" + paramXml ("org_level", "0.9") + "</Tesk></TeskPatch>";
    // A well-formed patch in all but its size: the comment alone holds maxFileBytes characters, so
    // the markup around it takes the file past the cap.
    juce::String oversized = "<TeskPatch name=\"big\"><Tesk>" + paramXml ("org_level", "0.9") + "<!-- ";
    oversized << juce::String::repeatedString ("x", (int) SafeXml::maxFileBytes) << " --></Tesk></TeskPatch>";

    struct Case
    {
        const char* what;
        // A function rather than a file, so that the file or folder is made when its case runs.
        std::function<juce::File()> file;
        bool patchReader, bankReader; // which readers the case is for
    };
    // Cases with both flags set go through both readers. Those with one flag hold a document that
    // is wrong for that reader in particular: a valid patch is refused by the bank reader but
    // would load as a patch. The last case never reaches an end and reports no useful size, so a
    // reader has to limit the bytes it takes in, not just look at the size beforehand.
    const Case cases[] = {
        { "missing", [&] { return folder.getChildFile ("nothing-here.teskpatch"); }, true, true },
        { "a folder", [&] { auto sub = folder.getChildFile ("sub"); sub.createDirectory(); return sub; }, true, true },
        { "not XML", [&] { return write ("junk", "just some words"); }, true, true },
        { "wrong root for a patch", [&] { return write ("bank", "<TeskBank>" "<Patch name=\"x\"><Tesk/></Patch></TeskBank>"); }, true, false },
        { "wrong root for a bank", [&] { return write ("patch", validPatch); }, false, true },
        { "no element child", [&] { return write ("textonly", "<TeskPatch name=\"t\">only text</TeskPatch>"); }, true, false },
        { "oversized", [&] { return write ("big", oversized); }, true, true },
        { "document type reading another file", [&] { return write ("doctype",
              "<!DOCTYPE TeskPatch [<!ENTITY x SYSTEM \"secret.txt\">]><TeskPatch name=\"&x;\"><Tesk/></TeskPatch>"); }, true, true },
        { "deep nesting", [&] { return write ("deep", nested (100000)); }, true, true },
        { "bank without a Patch", [&] { return write ("nopatch", "<TeskBank><Other/>text</TeskBank>"); }, false, true },
        { "bank of childless Patches only", [&] { return write ("childless",
              "<TeskBank><Patch name=\"x\"/><Patch name=\"y\">only text</Patch></TeskBank>"); }, false, true },
        { "empty bank", [&] { return write ("emptybank", "<TeskBank/>"); }, false, true },
        // Documents that are no patches: any first child taken as the tree would reset every value.
        { "a patch without a parameter tree", [&] { return write ("garbage", "<TeskPatch name=\"junk\"><Garbage/></TeskPatch>"); }, true, false },
        { "a patch whose tree has another name", [&] { return write ("other",
              "<TeskPatch name=\"junk\"><Other><PARAM id=\"org_level\" value=\"0.4\"/></Other></TeskPatch>"); }, true, false },
        { "a bank of Patches without a parameter tree", [&] { return write ("garbagebank",
              "<TeskBank><Patch name=\"junk\"><Garbage/></Patch><Patch><Other><PARAM id=\"org_level\" value=\"0.4\"/></Other></Patch></TeskBank>"); },
          false, true },
        { "a device without end", [] { return juce::File ("/dev/zero"); }, true, true },
    };

    for (const auto& c : cases)
    {
        for (bool bankReader : { false, true })
        {
            if (! (bankReader ? c.bankReader : c.patchReader))
                continue;
            SCOPED_TRACE (juce::String (c.what) + (bankReader ? " (bank file)" : " (patch file)"));

            TeskProcessor processor;
            processor.selectPatch (6);
            // Changes a live value without storing it, so a refused load that still reset the
            // parameters from the slot would be noticed.
            setLive (processor, "mst_volume", 0.2f);
            processor.panicRequested = false;
            // The snapshot covers the processor's whole saved state, so a load that filled part of
            // the bank before it refused the file would show as a difference.
            const auto before = stateOf (processor);

            const auto file = c.file();
            EXPECT_FALSE (bankReader ? processor.loadBankFile (file) : processor.loadPatchFile (file));
            EXPECT_EQ (stateOf (processor), before);
            EXPECT_EQ (processor.currentPatch, 6);
            EXPECT_FLOAT_EQ (processor.parameterValue ("mst_volume"), 0.2f);
            EXPECT_FALSE (processor.panicRequested.load());
        }
    }
}

TEST_F (PatchFiles, FilesUseTheFrameworkTextFormat)
{
    TeskProcessor processor;
    ASSERT_TRUE (processor.savePatchFile (folder.getChildFile ("Format")));
    // Both saves are given the same base name, and their extensions keep the files apart. The
    // patch is saved first because that names the slot "Format", which the opening of the bank
    // file then expects in its first Patch.
    ASSERT_TRUE (processor.saveBankFile (folder.getChildFile ("Format")));

    // The opening stops just before the first parameter's value, so the format is pinned down
    // without fixing the value. A bank holds 32 slots, hence 32 times the parameter lines of a
    // patch.
    struct Case { const char* file; const char* opening; const char* ending; int paramLines; };
    const Case cases[] = {
        { "Format.teskpatch",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<TeskPatch name=\"Format\">\r\n  <Tesk>\r\n    <PARAM id=\"org_on\" value=\"",
          "  </Tesk>\r\n</TeskPatch>\r\n", numParameters },
        { "Format.teskbank",
          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n\r\n<TeskBank>\r\n  <Patch name=\"Format\">\r\n    <Tesk>\r\n      <PARAM id=\"org_on\" value=\"",
          "    </Tesk>\r\n  </Patch>\r\n</TeskBank>\r\n", 32 * numParameters },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.file);
        const auto text = folder.getChildFile (c.file).loadFileAsString();
        EXPECT_TRUE (text.startsWith (c.opening));
        EXPECT_TRUE (text.endsWith (c.ending));

        juce::StringArray lines;
        // Splitting at the line feed alone leaves the carriage return at the end of each line for
        // the check below. The blank line after the XML declaration is then "\r", which is not
        // empty, so it stays and is checked too.
        lines.addTokens (text, "\n", "");
        lines.removeEmptyStrings (false);
        int paramLines = 0;
        for (const auto& line : lines)
        {
            EXPECT_TRUE (line.endsWithChar ('\r')) << line;
            paramLines += line.trimStart().startsWith ("<PARAM ") ? 1 : 0;
        }
        EXPECT_EQ (paramLines, c.paramLines);
    }
}

TEST_F (PatchFiles, FailedWriteLeavesAnExistingFileAsItWas)
{
    const auto patchFile = write ("Kept.teskpatch", "what was there before");
    const auto bankFile = write ("Kept.teskbank", "the bank that was there before");

    // Writes beyond a few bytes fail, whoever runs the test.
    const auto previousHandler = std::signal (SIGXFSZ, SIG_IGN);
    // A write past the limit raises SIGXFSZ, which by default ends the process. With the signal
    // ignored, the write returns an error that the save can report.
    rlimit previous {};
    ASSERT_EQ (getrlimit (RLIMIT_FSIZE, &previous), 0);
    rlimit small = previous;
    // Lowers the soft limit alone. The hard limit stays as it was, so a process without privileges
    // can raise the soft one again afterwards.
    small.rlim_cur = 512;
    ASSERT_EQ (setrlimit (RLIMIT_FSIZE, &small), 0);

    TeskProcessor processor;
    const bool patchWritten = processor.savePatchFile (patchFile);
    const bool bankWritten = processor.saveBankFile (bankFile);

    // The limit holds for the whole process, so it is lifted before the checks, whose output may
    // itself go to a file. That is why the results are first kept in variables.
    setrlimit (RLIMIT_FSIZE, &previous);
    std::signal (SIGXFSZ, previousHandler);

    EXPECT_FALSE (patchWritten);
    EXPECT_FALSE (bankWritten);
    EXPECT_EQ (patchFile.loadFileAsString(), "what was there before");
    EXPECT_EQ (bankFile.loadFileAsString(), "the bank that was there before");
    EXPECT_EQ (folder.getNumberOfChildFiles (juce::File::findFilesAndDirectories, "*"), 2); // no temporary left behind
}

// A name may hold code points that are not characters (a file name that is not valid text,
// decoded leniently). They are cleaned as the name enters the bank, so every document Tesk writes
// with the name, Tesk reads back.
TEST_F (PatchFiles, NamesThatAreNotTextAreCleanedSoEveryDocumentReadsBack)
{
    // Makes a string from raw code points, including ones that no valid text holds. The pointer
    // type reads up to a zero, so one is added at the end.
    const auto utf32 = [] (std::initializer_list<juce::juce_wchar> codePoints)
    {
        std::vector<juce::juce_wchar> text (codePoints);
        text.push_back (0);
        return juce::String (juce::CharPointer_UTF32 (text.data()));
    };

    struct Case { const char* what; juce::String name, cleaned; };
    // Each bad code point becomes one U+FFFD, so the length does not change. Tab, line feed,
    // carriage return and 0x7f stay, as do 0xd7ff and 0xe000, the neighbours of the surrogate
    // range. The long name has 5000 times 2 = 10000 characters and is cut to 255.
    const Case cases[] = {
        { "unpaired surrogates", utf32 ({ 'A', 0xd800, 'B', 0xdfff }), utf32 ({ 'A', 0xfffd, 'B', 0xfffd }) },
        { "past the last code point", utf32 ({ 0x110000, 'x', 0x1fffff }), utf32 ({ 0xfffd, 'x', 0xfffd }) },
        { "non-characters", utf32 ({ 0xfffe, 0xffff, 'y' }), utf32 ({ 0xfffd, 0xfffd, 'y' }) },
        { "control characters", utf32 ({ 1, 'z', 0x1f, '\t', '\n', '\r', 0x7f }), utf32 ({ 0xfffd, 'z', 0xfffd, '\t', '\n', '\r', 0x7f }) },
        { "valid text stays", utf32 ({ 'T', 0xe9, 0x1f3b9, 0xd7ff, 0xe000, 0x10ffff }), utf32 ({ 'T', 0xe9, 0x1f3b9, 0xd7ff, 0xe000, 0x10ffff }) },
        // Cut to the longest name a file system gives a file.
        { "long", juce::String::repeatedString (utf32 ({ 0xd801, 'q' }), 5000), juce::String::repeatedString (utf32 ({ 0xfffd, 'q' }), 5000).substring (0, 255) },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TeskProcessor processor;
        processor.selectPatch (3);
        processor.storeCurrentPatch (c.name);
        EXPECT_EQ (processor.bank[3].name, c.cleaned);

        TeskProcessor restored;
        const auto blob = stateOf (processor);
        restored.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (restored.bank[3].name, c.cleaned) << "the state blob";
        // Writing the restored state again must give the same bytes, which shows that cleaning a
        // name a second time changes nothing.
        EXPECT_EQ (stateOf (restored), blob);

        const auto bankFile = folder.getChildFile ("names.teskbank");
        ASSERT_TRUE (processor.saveBankFile (bankFile));
        TeskProcessor loaded;
        EXPECT_TRUE (loaded.loadBankFile (bankFile)) << "the bank file";
        EXPECT_EQ (loaded.bank[3].name, c.cleaned);

        // The file's own name carries the code points; the slot and the file take it cleaned.
        const auto patchFile = folder.getChildFile (c.name.substring (0, 40) + ".teskpatch");
        // The cut to 40 characters keeps the file name within common limits: at four bytes each
        // they take 160 bytes at most, and the extension adds ten.
        ASSERT_TRUE (processor.savePatchFile (patchFile));
        EXPECT_EQ (processor.bank[3].name, c.cleaned.substring (0, 40));
        EXPECT_TRUE (loaded.loadPatchFile (patchFile)) << "the patch file";
        // Loading the bank file selected slot 0, so that is where the patch goes, although the
        // name was first stored in slot 3.
        EXPECT_EQ (loaded.bank[0].name, c.cleaned.substring (0, 40));
        patchFile.deleteFile();
    }
}

// A pipe passes for a file by name and size, and opening it waits for a writer that never comes.
// The load runs aside; should it block, a writer is opened to set it free and the case fails.
TEST_F (PatchFiles, NamedPipeIsRefusedAtOnce)
{
    const auto pipe = folder.getChildFile ("pipe.teskpatch");
    // The pipe is made once and serves both readers; nothing in the test writes to it.
    ASSERT_EQ (mkfifo (pipe.getFullPathName().toRawUTF8(), 0600), 0);

    for (bool bankReader : { false, true })
    {
        SCOPED_TRACE (bankReader ? "bank file" : "patch file");
        TeskProcessor processor;
        processor.selectPatch (6);
        processor.panicRequested = false;
        const auto before = stateOf (processor);

        // Runs on a thread of its own. The future's destructor waits for that thread, so giving up
        // after the time limit is not enough: a blocked load has to be released as well.
        auto load = std::async (std::launch::async, [&]
        {
            return bankReader ? processor.loadBankFile (pipe) : processor.loadPatchFile (pipe);
        });

        const bool returned = load.wait_for (std::chrono::seconds (2)) == std::future_status::ready;
        if (! returned)
        {
            // With O_NONBLOCK this open fails at once when no reader is there, so the test cannot
            // get stuck itself. When the load is waiting, the open releases it, and the close then
            // gives it an end of file.
            const int writer = ::open (pipe.getFullPathName().toRawUTF8(), O_WRONLY | O_NONBLOCK);
            if (writer >= 0)
                ::close (writer);
        }
        EXPECT_TRUE (returned) << "the load waited on the pipe";
        // Calling get joins the result before the processor is looked at again, so the checks
        // below do not race with the load.
        EXPECT_FALSE (load.get());
        EXPECT_EQ (stateOf (processor), before);
        EXPECT_FALSE (processor.panicRequested.load());
    }
}

// A file another program is still writing grows after it was opened, and the reads of a network
// file system may come short or be interrupted before its end: a file is read to its end, and a
// read that fails refuses it.
TEST_F (PatchFiles, FileIsReadToItsEndHoweverItsReadsCome)
{
    TeskProcessor source;
    setLive (source, "org_level", 0.33f);
    setLive (source, "str_cutoff", 440.0f);
    const auto saved = folder.getChildFile ("Whole.teskpatch");
    ASSERT_TRUE (source.savePatchFile (saved));
    const auto whole = saved.loadFileAsString().toStdString();
    // In the growing cases the file starts as these first 100 bytes, which are not a complete
    // document, and the rest is appended before the first read. A reader that trusted the size it
    // saw on opening would get broken XML.
    const auto head = whole.substr (0, 100), rest = whole.substr (100);

    struct Case { const char* what; ReadFaults::Plan plan; bool loads; };
    // Reads are numbered from 0, as the interrupted first read shows. The last case is still
    // well-formed, since spaces may follow the root element; it is refused for its length,
    // although the file was 100 bytes long when the load began.
    const Case cases[] = {
        { "grows after it was opened", { rest }, true },
        { "grows, and the read after that is interrupted", { rest, 0, 1 }, true },
        { "grows, and reads come short", { rest, 512 }, true },
        { "reads come a byte at a time", { "", 1 }, true },
        { "the first read is interrupted", { "", 0, 0 }, true },
        { "a read fails", { "", 0, -1, 0 }, false },
        { "grows, and a read after that fails", { rest, 0, -1, 1 }, false },
        { "grows past the cap", { rest + std::string ((size_t) SafeXml::maxFileBytes, ' ') }, false },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        const auto file = folder.getChildFile ("Growing.teskpatch");
        // A plan that appends nothing starts with the whole document, the others with its head.
        const bool starts = c.plan.appendBeforeFirstRead.empty() ? file.replaceWithText (whole, false, false, nullptr)
                                                                  : file.replaceWithText (head, false, false, nullptr);
        ASSERT_TRUE (starts);

        TeskProcessor processor;
        processor.selectPatch (3);
        const auto before = stateOf (processor);
        bool loaded = false;
        {
            // The faults apply within this block, so it closes before the results are checked. The
            // count of reads proves that the load went through the faulty reads; without it a case
            // could pass untouched by its plan.
            const ReadFaults::Scope faults (file, c.plan);
            loaded = processor.loadPatchFile (file);
            EXPECT_GT (faults.reads(), 0);
        }

        EXPECT_EQ (loaded, c.loads);
        if (c.loads)
        {
            // The file is called "Growing", so the name "Whole" shows that the name attribute was
            // read from the document.
            EXPECT_EQ (processor.bank[3].name, "Whole");
            EXPECT_EQ (liveValues (processor), liveValues (source));
        }
        else
        {
            EXPECT_EQ (stateOf (processor), before);
        }
    }
}

// The file is written before the slot takes the live values: a write that fails leaves the
// slot's name and values as they were.
TEST_F (PatchFiles, FailedPatchWriteLeavesTheSlotAsItWas)
{
    const auto readOnly = folder.getChildFile ("read-only");
    ASSERT_TRUE (readOnly.createDirectory());
    ASSERT_TRUE (readOnly.setReadOnly (true));
    const auto plainFile = write ("plain", "a file, not a folder");

    struct Case { const char* what; juce::File chosen; };
    // None of these can be written to: the first has no parent folder, and the second has a plain
    // file where the folder should be.
    std::vector<Case> cases = {
        { "folder missing", folder.getChildFile ("missing").getChildFile ("Lost") },
        { "parent is a file", plainFile.getChildFile ("Lost") },
    };
    if (geteuid() != 0) // the superuser writes into read-only folders all the same
        cases.push_back ({ "read-only folder", readOnly.getChildFile ("Lost") });

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        TeskProcessor processor;
        processor.selectPatch (4);
        const auto name = processor.bank[4].name;
        const auto stored = processor.bank[4].state.toXmlString();
        // Makes the live value differ from the stored one. Had the slot taken the live values
        // before the write failed, its tree would no longer match the copy taken above.
        setLive (processor, "str_cutoff", 440.0f);
        const auto live = liveValues (processor);

        EXPECT_FALSE (processor.savePatchFile (c.chosen));
        EXPECT_EQ (processor.bank[4].name, name);
        EXPECT_EQ (processor.bank[4].state.toXmlString(), stored);
        EXPECT_EQ (liveValues (processor), live);
        // The save would have written under this extension, so this is the name to look for, not
        // the chosen one.
        EXPECT_FALSE (c.chosen.withFileExtension ("teskpatch").exists());
    }
    readOnly.setReadOnly (false);
}

TEST_F (PatchFiles, SeedFilesTeskWroteAreAccepted)
{
    const juce::File corpus (juce::String (TESK_SOURCE_DIR) + "/fuzz/corpus");
    // With no match getFirst gives an empty File, which cannot be loaded, so a missing seed fails
    // the expectation instead of being skipped.
    const auto first = [&] (const char* kind)
    {
        return corpus.getChildFile (kind).findChildFiles (juce::File::findFiles, false, "tesk*").getFirst();
    };

    TeskProcessor processor;
    processor.selectPatch (3);
    EXPECT_TRUE (processor.loadPatchFile (first ("patch")));
    EXPECT_TRUE (processor.loadBankFile (first ("bank")));

    // Every state seed restores into a fresh processor that then writes the same bytes.
    const auto blobs = corpus.getChildFile ("state").findChildFiles (juce::File::findFiles, false, "tesk*");
    // Without this check an empty folder would let the loop below pass with nothing tested.
    EXPECT_FALSE (blobs.isEmpty());
    for (const auto& file : blobs)
    {
        juce::MemoryBlock blob;
        ASSERT_TRUE (file.loadFileAsData (blob));
        TeskProcessor restored;
        restored.setStateInformation (blob.getData(), (int) blob.getSize());
        EXPECT_EQ (stateOf (restored), blob) << file.getFileName();
    }
}
