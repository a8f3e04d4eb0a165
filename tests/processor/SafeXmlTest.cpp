#include <gtest/gtest.h>

#include "common/TempFolder.h"
#include "processor/SafeXml.h"
#include "processor/TeskProcessor.h"

namespace
{
bool accepted (const std::string& text)
{
    return SafeXml::isSafeText (text.data(), text.size()) && SafeXml::parseText (text.data(), text.size()) != nullptr;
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

    juce::MemoryBlock blob;
    processor.getStateInformation (blob);
    EXPECT_TRUE (SafeXml::parseText (static_cast<const char*> (blob.getData()) + 8, blob.getSize() - 8) != nullptr);

    juce::XmlElement patch ("TeskPatch");
    patch.setAttribute ("name", processor.bank[0].name);
    patch.addChildElement (processor.parameters.copyState().createXml().release());
    EXPECT_TRUE (accepted (patch.toString().toStdString()));
}

TEST (SafeXml, AcceptsOrdinaryMarkup)
{
    const std::string cases[] = {
        "<a/>",
        "\n<?xml version=\"1.0\"?>\n<!-- c --><a b='1' c = \"2\"><![CDATA[<not markup> &x;]]></a>",
        "<a>&amp;&lt;&gt;&quot;&apos;&#233;&#x1F3B9;&AMP;</a>",
        "<a t=\"caf\xc3\xa9 \xf0\x9f\x8e\xb9\">\xe2\x82\xac</a>",
        "< a ><b/><!-- <c> --></a>",
        nested (SafeXml::maxNesting),
        withAttributes (SafeXml::maxAttributesPerElement),
    };
    for (const auto& text : cases)
        EXPECT_TRUE (accepted (text)) << text;
}

TEST (SafeXml, RefusesWhatTheParserWouldMishandle)
{
    const std::string cases[] = {
        "",
        "<!DOCTYPE a><a/>",
        "<a><!-- <!doctype a> --></a>",
        "<!ENTITY x \"y\"><a/>",
        "<a>&x;</a>",
        "<a b=\"&x;\"/>",
        "<a>fish & chips</a>",
        "<a>&#0;</a>",
        "<a>&#xD800;</a>",
        "<a>&#x110000;</a>",
        "<a>&#;</a>",
        "<a>&#12345678;</a>",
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
        "<a><? open</a>",
        "<a><b/><?pi?>/></a>",   // the framework's parser would loop for ever on this
        "<a><!x></a>",
        "</a>",
        "<a><b></a>",
        "<a>",
        "<a>\x80</a>",
        "<a>\xc0\x80</a>",
        "<a>\xed\xa0\x80</a>",
        "<a>\xf4\x90\x80\x80</a>",
        "<a>\xf0\x9f\x8e</a>",
        "<a/>\xf0",
    };
    for (const auto& text : cases)
    {
        EXPECT_FALSE (SafeXml::isSafeText (text.data(), text.size())) << text;
        EXPECT_EQ (SafeXml::parseText (text.data(), text.size()), nullptr) << text;
    }
}

TEST (SafeXml, ZeroByteEndsTheText)
{
    const std::string text ("<a/>\0<!DOCTYPE x>", 17);
    auto xml = SafeXml::parseText (text.data(), text.size());
    ASSERT_NE (xml, nullptr);
    EXPECT_EQ (xml->getTagName(), "a");
}

TEST (SafeXml, TextNodesAreNeverElements)
{
    auto xml = juce::parseXML ("<Root>lead<First x=\"1\">inner<Leaf/></First><second/></Root>");
    ASSERT_NE (xml, nullptr);
    ASSERT_TRUE (xml->getFirstChildElement()->isTextElement()); // what the framework calls a child

    const auto* first = SafeXml::firstChildElement (*xml);
    ASSERT_NE (first, nullptr);
    EXPECT_EQ (first->getTagName(), "First");
    EXPECT_EQ (SafeXml::firstChildNamed (*xml, "SECOND"), xml->getChildElement (2));
    EXPECT_TRUE (SafeXml::hasName (*xml, "root"));
    EXPECT_FALSE (SafeXml::hasName (*xml->getFirstChildElement(), ""));

    const auto tree = SafeXml::toValueTree (*first);
    EXPECT_EQ (tree.getType().toString(), "First");
    EXPECT_EQ (tree["x"].toString(), "1");
    ASSERT_EQ (tree.getNumChildren(), 1);
    EXPECT_EQ (tree.getChild (0).getType().toString(), "Leaf");
}

TEST (SafeXml, TreesKeepAtMostTheDepthEveryDocumentCanHold)
{
    const auto text = nested (SafeXml::maxNesting);
    auto xml = SafeXml::parseText (text.data(), text.size());
    ASSERT_NE (xml, nullptr);

    int depth = 0;
    for (auto tree = SafeXml::toValueTree (*xml); tree.isValid(); tree = tree.getChild (0))
        ++depth;
    EXPECT_EQ (depth, SafeXml::maxTreeDepth);
}

TEST (SafeXml, FilesAreReadWithinTheCap)
{
    const TempFolder temporary ("tesk-safe-xml");
    const auto& folder = temporary.get();
    ASSERT_TRUE (folder.isDirectory());

    const auto bom = folder.getChildFile ("bom.xml");
    bom.replaceWithText ("<a/>", false, true, nullptr);
    EXPECT_NE (SafeXml::parseFile (bom), nullptr);

    const auto atCap = folder.getChildFile ("cap.xml");
    atCap.replaceWithText ("<a>" + juce::String::repeatedString ("x", (int) SafeXml::maxFileBytes - 7) + "</a>", false, false, nullptr);
    EXPECT_EQ (atCap.getSize(), SafeXml::maxFileBytes);
    EXPECT_NE (SafeXml::parseFile (atCap), nullptr);

    const auto overCap = folder.getChildFile ("over.xml");
    overCap.replaceWithText ("<a>" + juce::String::repeatedString ("x", (int) SafeXml::maxFileBytes - 6) + "</a>", false, false, nullptr);
    EXPECT_EQ (SafeXml::parseFile (overCap), nullptr);

    EXPECT_EQ (SafeXml::parseFile (folder), nullptr);
    EXPECT_EQ (SafeXml::parseFile (folder.getChildFile ("missing.xml")), nullptr);

    // A device reports no size; the read stops one byte past the cap.
    const juce::File zero ("/dev/zero");
    if (zero.exists())
    {
        EXPECT_EQ (SafeXml::parseFile (zero), nullptr);
    }
}
