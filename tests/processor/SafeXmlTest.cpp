#include <gtest/gtest.h>

#include "PatchTestSupport.h"
#include "common/TempFolder.h"
#include "processor/PatchState.h"
#include "processor/SafeXml.h"

// The screen is tested as Tesk meets it: through the reader of its documents, which walks every
// text it is given and refuses the document when the walk does.
namespace
{
using namespace PatchTestSupport;

bool accepted (TeskProcessor& processor, const std::string& text)
{
    return readPatchDocument (processor.parameters, text.data(), text.size()).has_value();
}

std::string nested (int depth)
{
    std::string text;
    for (int i = 0; i < depth; ++i)
        text += "<e>";
    for (int i = 0; i < depth; ++i)
        text += "</e>";
    return text;
}

std::string withAttributes (int count)
{
    std::string text = "<e";
    for (int i = 0; i < count; ++i)
        text += " a" + std::to_string (i) + "=\"1\"";
    return text + "/>";
}
} // namespace

TEST (SafeXml, AcceptsEverythingTeskWrites)
{
    TeskProcessor processor;
    processor.storeCurrentPatch (juce::CharPointer_UTF8 ("<&>\"' \t\r\n \xc3\xa9 \xf0\x9f\x8e\xb9"));

    const auto blob = stateOf (processor);
    const auto state = readPatchDocument (processor.parameters, static_cast<const char*> (blob.getData()) + 8, blob.getSize() - 8);
    ASSERT_TRUE (state.has_value());
    EXPECT_EQ (state->kind, PatchDocument::Kind::state);
    EXPECT_EQ (state->entries.size(), bankSize);
    EXPECT_EQ (state->entries[0].name, processor.bank[0].name);

    // As the framework's writer wrote a patch before Tesk wrote its own.
    juce::XmlElement patch ("TeskPatch");
    patch.setAttribute ("name", processor.bank[0].name);
    patch.addChildElement (processor.parameters.copyState().createXml().release());
    EXPECT_TRUE (accepted (processor, patch.toString().toStdString()));
}

TEST (SafeXml, AcceptsOrdinaryMarkup)
{
    const std::string cases[] = {
        "<a/>",
        "\n<?xml version=\"1.0\"?>\n<!-- c --><a b='1' c = \"2\"><![CDATA[<not markup> &x;]]></a>",
        "<a>&amp;&lt;&gt;&quot;&apos;&#233;&#x1F3B9;&AMP;</a>",
        "<a b=\"&#65;&#0000065;&#x41;&#X00041;&#1114111;&#x10FFFF;\"/>",
        "<a t=\"caf\xc3\xa9 \xf0\x9f\x8e\xb9\">\xe2\x82\xac</a>",
        "< a ><b/><!-- <c> --></a>",
        "<a><!-- <!DOCTYP --><![CDATA[ <!ENTIT ]]></a>",
        "<?pi x?><a/><?pi y?>",
        nested (SafeXml::maxNesting),
        withAttributes (SafeXml::maxAttributesPerElement),
    };
    TeskProcessor processor;
    for (const auto& text : cases)
        EXPECT_TRUE (accepted (processor, text)) << text;
}

TEST (SafeXml, RefusesWhatTheParserWouldMishandle)
{
    const std::string cases[] = {
        "",
        "<!DOCTYPE a><a/>",
        "<a><!-- <!doctype a> --></a>",
        "<a><![CDATA[ <!Entity x> ]]></a>",
        "<!ENTITY x \"y\"><a/>",
        "<a>&x;</a>",
        "<a b=\"&x;\"/>",
        "<a>fish & chips</a>",
        "&amp;<a/>",
        "<a>&#0;</a>",
        "<a>&#xD800;</a>",
        "<a>&#x110000;</a>",
        "<a>&#1114112;</a>",
        "<a>&#;</a>",
        "<a>&#x;</a>",
        "<a>&#12345678;</a>",
        "<a>&#x0000041;</a>",
        "<a>&#-65;</a>",
        "<a>&#+65;</a>",
        "<a>&# 65;</a>",
        "<a>&#x 41;</a>",
        "<a>&#0x41;</a>",
        "<a>&#65</a>",
        "<a b=\"&#65\"/>",
        nested (SafeXml::maxNesting + 1),
        withAttributes (SafeXml::maxAttributesPerElement + 1),
        "<a b=\"<\"/>",
        "<a b=1/>",
        "<a b/>",
        "<a/ >",
        "<1a/>",
        "<-a/>",
        "<a\xc3\xa9/>",
        "<a><!-- open</a>",
        "<a><![CDATA[ open</a>",
        "<![CDATA[x]]><a/>",
        "<a><? open</a>",
        "<a><b/><?pi?>/></a>",   // the framework's parser would loop for ever on this
        "<a><!x></a>",
        "</a>",
        "<a><b></a>",
        "<a>",
        "text<a/>",
        "<a>\x80</a>",
        "<a>\xc0\x80</a>",
        "<a>\xed\xa0\x80</a>",
        "<a>\xf4\x90\x80\x80</a>",
        "<a>\xf0\x9f\x8e</a>",
        "<a/>\xf0",
    };
    TeskProcessor processor;
    for (const auto& text : cases)
        EXPECT_FALSE (accepted (processor, text)) << text;
}

TEST (SafeXml, ZeroByteEndsTheText)
{
    TeskProcessor processor;
    const std::string text ("<TeskPatch name=\"a\"><Tesk/></TeskPatch>\0<!DOCTYPE x>", 52);
    const auto document = readPatchDocument (processor.parameters, text.data(), text.size());
    ASSERT_TRUE (document.has_value());
    EXPECT_EQ (document->kind, PatchDocument::Kind::patch);
    EXPECT_EQ (document->rootName, juce::String ("a"));
}

// Whatever a document nests inside a parameter tree, down to the deepest nesting the walk takes,
// the tree Tesk keeps is its values alone, so it fits wherever Tesk then writes it: the live
// values of a bare tree from a host are stored into a bank entry three levels deeper, and a
// bank entry read from a state goes into a bank file, both written and read again.
TEST (SafeXml, KeptTreesFitEveryDocumentTeskWrites)
{
    // A parameter tree at `depth` whose value holds further trees down to the deepest nesting.
    const auto tree = [] (int depth)
    {
        juce::String inner;
        for (int level = depth + 2; level + 1 <= SafeXml::maxNesting; ++level)
            inner << "<Tesk><PARAM id=\"org_level\" value=\"0.1\"/>";
        for (int level = depth + 2; level + 1 <= SafeXml::maxNesting; ++level)
            inner << "</Tesk>";
        return "<Tesk><PARAM id=\"org_level\" value=\"0.25\">" + inner + "</PARAM></Tesk>";
    };
    const auto restoresItsOwnState = [] (TeskProcessor& processor)
    {
        const auto written = stateOf (processor);
        TeskProcessor restored;
        restored.setStateInformation (written.getData(), (int) written.getSize());
        EXPECT_EQ (stateOf (restored), written);
    };

    TeskProcessor processor;
    const auto bare = frame (tree (1));
    processor.selectPatch (5);
    processor.setStateInformation (bare.getData(), (int) bare.getSize());
    EXPECT_FLOAT_EQ (processor.parameterValue ("org_level"), 0.25f);
    processor.storeCurrentPatch ("Bare");
    restoresItsOwnState (processor);

    const auto state = frame ("<TeskState><Bank><Patch name=\"Deep\">" + tree (4) + "</Patch></Bank></TeskState>");
    processor.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_EQ (processor.bank[0].name, "Deep");
    ASSERT_EQ (processor.bank[0].state.getNumChildren(), 1);
    EXPECT_EQ (processor.bank[0].state.getChild (0).getNumChildren(), 0);
    restoresItsOwnState (processor);

    const juce::TemporaryFile file (".teskbank");
    ASSERT_TRUE (processor.saveBankFile (file.getFile()));
    TeskProcessor loaded;
    EXPECT_TRUE (loaded.loadBankFile (file.getFile()));
    EXPECT_EQ (loaded.bank[0].name, "Deep");
    EXPECT_FLOAT_EQ (loaded.parameterValue ("org_level"), 0.25f);
}

TEST (SafeXml, FilesAreReadWithinTheCap)
{
    const TempFolder temporary ("tesk-safe-xml");
    const auto& folder = temporary.get();
    ASSERT_TRUE (folder.isDirectory());
    TeskProcessor processor;
    const auto read = [&] (const juce::File& file) { return readPatchDocument (processor.parameters, file).has_value(); };

    const auto bom = folder.getChildFile ("bom.xml");
    bom.replaceWithText ("<a/>", false, true, nullptr);
    EXPECT_TRUE (read (bom));

    const auto atCap = folder.getChildFile ("cap.xml");
    atCap.replaceWithText ("<a>" + juce::String::repeatedString ("x", (int) SafeXml::maxFileBytes - 7) + "</a>", false, false, nullptr);
    EXPECT_EQ (atCap.getSize(), SafeXml::maxFileBytes);
    EXPECT_TRUE (read (atCap));

    const auto overCap = folder.getChildFile ("over.xml");
    overCap.replaceWithText ("<a>" + juce::String::repeatedString ("x", (int) SafeXml::maxFileBytes - 6) + "</a>", false, false, nullptr);
    EXPECT_FALSE (read (overCap));

    EXPECT_FALSE (read (folder));
    EXPECT_FALSE (read (folder.getChildFile ("missing.xml")));

    // A device reports no size; the read stops one byte past the cap.
    const juce::File zero ("/dev/zero");
    if (zero.exists())
    {
        EXPECT_FALSE (read (zero));
    }
}
