// The shape measure against TinyXML itself: for every text, the depth and the
// most attributes of one element that the measure reports are those of the
// tree TinyXML builds from the same text, also for the part it builds before
// it stops with an error, and a text exceeds a limit for the measure exactly
// when it does for TinyXML.
#include "store/xml_shape.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include <tinyxml.h>

namespace keslet {
namespace {

constexpr XmlShape kNoLimits{1000000, 1000000};

void AddTreeShape(const TiXmlNode& node, size_t depth, XmlShape& shape) {
  for (const TiXmlNode* child = node.FirstChild(); child != nullptr; child = child->NextSibling()) {
    const TiXmlElement* element = child->ToElement();
    if (element == nullptr) continue;
    size_t attributes = 0;
    for (const TiXmlAttribute* a = element->FirstAttribute(); a != nullptr; a = a->Next()) ++attributes;
    shape.depth = std::max(shape.depth, depth + 1);
    shape.attributes = std::max(shape.attributes, attributes);
    AddTreeShape(*element, depth + 1, shape);
  }
}

// What TinyXML builds, parsed the way the descriptor reader parses.
XmlShape TinyXmlTreeShape(const std::string& text) {
  TiXmlDocument document;
  document.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  XmlShape shape;
  AddTreeShape(document, 0, shape);
  return shape;
}

void ExpectSameShapeAsTinyXml(const std::string& text) {
  XmlShape tree = TinyXmlTreeShape(text);
  XmlShape measured = MeasureXmlShape(text, kNoLimits);
  EXPECT_EQ(measured.depth, tree.depth) << text;
  EXPECT_EQ(measured.attributes, tree.attributes) << text;
}

std::string Repeated(const std::string& piece, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += piece;
  return text;
}

TEST(XmlShapeTest, MatchesTheTreeThatTinyXmlBuilds) {
  const std::string record =
      "<file sec_str=\"\" name=\"n\" path=\"p\" attr=\"1\" crt=\"1\" lat=\"1\" lwt=\"1\" dtime=\"1\"";
  const std::string cases[] = {
      // The library's own descriptor, and records closed with end tags.
      "<?xml version=\"1.0\" ?><signature><original size=\"1\" hash=\"\">" + record + " />" +
          record + " /></original><quar qname=\"q\" qhash=\"\" /><data dvirus=\"\" dflags=\"4\" /></signature>",
      "<signature><original>" + Repeated(record + "></file>", 300) + "</original></signature>",
      // What only looks like tags: in values, comments, CDATA, "<!" nodes, declarations.
      "<a v='</a></a><b>' w=\"<c><d>\"><e/></a>",
      "<a><!-- </a> <b><c> --><b/></a>",
      "<a><![CDATA[</a><b><c>]]><b/></a>",
      "<!DOCTYPE a [ <!ELEMENT a ANY> ]><a><b/></a>",
      "<?xml version='1>0' encoding=\"<a>\" ?><a><b/></a>",
      "<a><?xml version='1' ?><b/></a>",
      // Entities that step over a tag, in text and in a quoted value.
      "<a>&#x<b>x41;<c><d/></c></a>",
      "<a>&#<b><c>#65;<d/></a>",
      "<a v=\"&#x\"><b><c/></b>x41;\" w='2'><e/></a>",
      "<a v=\"&#x\"x;\"><b/></a>",
      "<a>&#xZ;<b/></a>",
      "<a>&amp;&lt;&gt;&quot;&apos;&unknown;&<b/></a>",
      // Unquoted values, white space and byte-order marks where TinyXML skips them.
      "<a x=1 y=2/><b z=3></b>",
      "<a x=1'/>",
      "< a><b/></a>",
      "<a\xEF\xBB\xBF><b/></a>",
      "\xEF\xBB\xBF<a \xEF\xBB\xBF x = '1' \xEF\xBF\xBE y\t=\n\"2\" ><b></b ></a >",
      "<\xC3\xA9l\xC3\xA9ment \xC3\xA9=''><b/></\xC3\xA9l\xC3\xA9ment>",
      // End tags: another name, a longer one, none; more than one root.
      "<a><b></a></b>",
      "<ab><a></ab></a>",
      "<a><b>",
      "<a/><b><c/></b><d x='1' y='2' z='3'/>",
      "<a/>junk<b><c/></b>",
      // Errors in a start tag, a duplicate attribute, a bad empty tag.
      "<a x='1' x='2' y='3'><b/></a>",
      "<a x='1' y='2' z><b/></a>",
      "<a x='1'/ ><b/>",
      "<a x='1",
      "<_a><_b/></_a><1a/>",
      "",
      "   ",
      "text only",
  };
  for (const std::string& text : cases) ExpectSameShapeAsTinyXml(text);
}

// Texts made of the pieces that steer TinyXML's reading, in random order.
std::string RandomText(std::mt19937& random) {
  static const char* const kPieces[] = {
      "<a", "<b", "<a>", "<b>", "</a>", "</b>", "</a", "</b ", ">", "/>", "/", " ", "\n", "\t",
      " x='1'", " y=\"2\"", " x=", " z=3", "'", "\"", "=", "<!--", "-->", "<![CDATA[", "]]>",
      "<!", "<?xml", " version=", "<", "&#x", "&#", "41", "x", "#", ";", "&amp;", "&", "text",
      "\xEF\xBB\xBF", "\xC3\xA9", "_", ":", "<1",
  };
  std::uniform_int_distribution<size_t> piece(0, std::size(kPieces) - 1);
  std::uniform_int_distribution<int> length(1, 40);
  std::string text;
  for (int i = length(random); i > 0; --i) text += kPieces[piece(random)];
  return text;
}

TEST(XmlShapeTest, MatchesTinyXmlOnRandomTexts) {
  std::mt19937 random(20240611);
  const XmlShape smallLimits{2, 1};
  for (int i = 0; i < 20000; ++i) {
    const std::string text = RandomText(random);
    XmlShape tree = TinyXmlTreeShape(text);
    XmlShape measured = MeasureXmlShape(text, kNoLimits);
    ASSERT_EQ(measured.depth, tree.depth) << text;
    ASSERT_EQ(measured.attributes, tree.attributes) << text;

    XmlShape limited = MeasureXmlShape(text, smallLimits);
    bool treeExceeds = tree.depth > smallLimits.depth || tree.attributes > smallLimits.attributes;
    bool measureExceeds =
        limited.depth > smallLimits.depth || limited.attributes > smallLimits.attributes;
    ASSERT_EQ(measureExceeds, treeExceeds) << text;
  }
}

TEST(XmlShapeTest, StopsOneAboveTheLimitThatIsExceeded) {
  const XmlShape limits{3, 2};
  XmlShape deep = MeasureXmlShape(Repeated("<a>", 100000), limits);
  EXPECT_EQ(deep.depth, 4u);
  // Closes hidden in values do not count: each element really stays open.
  deep = MeasureXmlShape(Repeated("<a v='</a>'>", 100000), limits);
  EXPECT_EQ(deep.depth, 4u);
  XmlShape wide = MeasureXmlShape("<a b='' c='' d='' e=''/>", limits);
  EXPECT_EQ(wide.attributes, 3u);
  EXPECT_LE(wide.depth, limits.depth);

  XmlShape within = MeasureXmlShape("<a x='' y=''><b><c/></b></a>", limits);
  EXPECT_EQ(within.depth, 3u);
  EXPECT_EQ(within.attributes, 2u);
}

TEST(XmlShapeTest, StopsReadingAtTheFirstNul) {
  const std::string text = std::string("<a><b/></a>\0<c><d><e/></d></c>", 27);
  XmlShape shape = MeasureXmlShape(text, kNoLimits);
  EXPECT_EQ(shape.depth, 2u);
}

}  // namespace
}  // namespace keslet
