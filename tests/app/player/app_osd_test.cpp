// The on-screen-display overlay: display frames parsed into items, pieces
// joined into the overlay text, colours, the first-child search, short
// frames, the label's placement; and the page's two small models.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/player/qv_osd_info.h"

namespace {

// A display frame's bytes: 16 bytes of frame header (zeros), the piece
// number big-endian at 16-17, zeros up to 40, then the document.
std::vector<uint8_t> osdFrame(int piece, const std::string& xml) {
  // Sized once: growing it with insert made GCC 12 at -O3 see a write out
  // of bounds that cannot happen.
  std::vector<uint8_t> b(kOSDXmlOffset + xml.size(), 0);
  // The piece number goes in big-endian: 256 is written as 0x01 then 0x00, so a reader of only the
  // low byte would see piece 0.
  b[kOSDPieceOffset] = static_cast<uint8_t>(piece >> 8);
  b[kOSDPieceOffset + 1] = static_cast<uint8_t>(piece);
  // The vector already has its final size, so the document is copied in place after the 40 bytes
  // of header and nothing grows.
  std::copy(xml.begin(), xml.end(), b.begin() + kOSDXmlOffset);
  return b;
}

// Anything in `extra` comes before `<Context>`, so fields such as `<Text_Color>` appear in the
// document ahead of the text.
std::string osdXml(const std::string& context, const std::string& extra = "") {
  return "<OSD>" + extra + "<Context>" + context + "</Context></OSD>";
}

}  // namespace

// A non-zero piece starts the text again, and piece 0 appends to it. "##" splits a context into
// lines, each ending in a newline, so "a##b##" adds "a", "b" and an empty line. Piece 256 restarts
// the text, which shows both bytes of the piece number are read.
TEST(osd, PiecesJoinAndRestart) {
  QVOSDText t;
  struct Step {
    int piece;
    std::string context;
    std::string shown;
  } steps[] = {
      {1, "Shop 12##Door", "Shop 12\nDoor\n"},
      {0, "2015-01-01", "Shop 12\nDoor\n2015-01-01\n"},
      {2, "Again", "Again\n"},
      {0, "a##b##", "Again\na\nb\n\n"},
      {256, "High byte", "High byte\n"},
  };
  for (auto& s : steps) {
    auto f = osdFrame(s.piece, osdXml(s.context));
    auto u = t.setOSDInformation(f.data(), f.size());
    ASSERT_TRUE(u) << s.context;
    EXPECT_EQ(u->text.string, s.shown) << s.context;
    // The stored text matches the text the update returned after every step.
    EXPECT_EQ(t.osdContextStr().string, s.shown);
  }
}

// On a fresh `QVOSDText`, piece 0 has nothing to append to and gives just its own line.
TEST(osd, FirstPieceZeroStartsTheText) {
  QVOSDText t;
  auto f = osdFrame(0, osdXml("only"));
  EXPECT_EQ(t.setOSDInformation(f.data(), f.size())->text.string, "only\n");
}

// The decimal colour is read as 0x00BBGGRR. 255 is red, 16711680 (0xFF0000) is blue and 65280 is
// green. Bits above 32 are dropped, so 0x1000000FF is red again.
TEST(osd, ColourOfTheText) {
  struct Case {
    std::string value;
    UIColor color;
  } cases[] = {
      {"255", UIColor::colorWithRed(1, 0, 0, 1)},
      {"16711680", UIColor::colorWithRed(0, 0, 1, 1)},
      {"65280", UIColor::colorWithRed(0, 1, 0, 1)},
      {"4294967295", UIColor::colorWithRed(1, 1, 1, 1)},  // the low 32 bits count
      {"4294967551", UIColor::colorWithRed(1, 0, 0, 1)},  // 0x1000000FF
  };
  for (auto& c : cases) {
    QVOSDText t;
    auto f = osdFrame(1, osdXml("x##y", "<Text_Color>" + c.value + "</Text_Color>"));
    auto u = t.setOSDInformation(f.data(), f.size());
    ASSERT_TRUE(u);
    ASSERT_EQ(u->text.runs.size(), 1u) << c.value;
    EXPECT_EQ(u->text.runs[0].foreground, c.color) << c.value;
    // A single run covers the whole text, "x\ny\n".
    EXPECT_EQ(u->text.runs[0].length, u->text.string.size());
  }
  // Without a colour the text is black; appended pieces keep their own.
  QVOSDText t;
  auto a = osdFrame(1, osdXml("a"));
  auto b = osdFrame(0, osdXml("b", "<Text_Color>255</Text_Color>"));
  t.setOSDInformation(a.data(), a.size());
  auto u = t.setOSDInformation(b.data(), b.size());
  ASSERT_EQ(u->text.runs.size(), 2u);
  EXPECT_EQ(u->text.runs[0].foreground, UIColor::blackColor());
  EXPECT_EQ(u->text.runs[1].foreground, UIColor::colorWithRed(1, 0, 0, 1));
  // The appended piece's run starts at 2, the length of "a\n".
  EXPECT_EQ(u->text.runs[1].location, 2u);
}

// The search follows only the first child at each level. An `<OSD>` that is a second child is not
// found, and neither is anything in a document that does not parse.
TEST(osd, FirstChildSearch) {
  struct Case {
    std::string xml;
    bool found;
  } cases[] = {
      {"<Message><OSD><Context>deep</Context></OSD></Message>", true},
      {"<A><B><OSD><Context>deep</Context></OSD></B></A>", true},
      {"<Message><Head/><OSD><Context>second</Context></OSD></Message>", false},
      {"<Message/>", false},
      {"not xml at all <", false},
  };
  for (auto& c : cases) {
    QVOSDText t;
    auto first = osdFrame(1, osdXml("kept"));
    t.setOSDInformation(first.data(), first.size());
    auto f = osdFrame(1, c.xml);
    auto u = t.setOSDInformation(f.data(), f.size());
    // An update is returned even when no `<OSD>` is found.
    ASSERT_TRUE(u) << c.xml;
    if (c.found) {
      EXPECT_EQ(u->text.string, "deep\n") << c.xml;
    } else {
      // Nothing found: the text stays, at the default position.
      EXPECT_EQ(u->text.string, "kept\n") << c.xml;
      EXPECT_EQ(u->positionX, 10);
      EXPECT_EQ(u->positionY, 10);
    }
  }
}

// A frame is rejected at 40 bytes or fewer (header only, no document) and when its pointer is
// null. A rejected frame leaves the text unchanged.
TEST(osd, ShortFramesAreIgnored) {
  QVOSDText t;
  auto good = osdFrame(1, osdXml("kept"));
  t.setOSDInformation(good.data(), good.size());
  for (size_t n : {size_t{0}, size_t{16}, size_t{39}, size_t{40}}) {
    std::vector<uint8_t> b(n, 0);
    EXPECT_FALSE(t.setOSDInformation(b.data(), b.size())) << n;
  }
  EXPECT_FALSE(t.setOSDInformation(nullptr, 100));
  EXPECT_EQ(t.osdContextStr().string, "kept\n");
}

TEST(osd, ItemFieldsAndPlacement) {
  // The element names below are spelled exactly as the parser reads them.
  auto doc = osdXml("Line one##Line two",
                    "<Postion_X>20</Postion_X><Postion_Y>30</Postion_Y><Font_Name>Arial</Font_Name>"
                    "<Font_Heigth>24</Font_Heigth><Font_Width>12</Font_Width>");
  auto parsed = XMLDocument::initWithData(reinterpret_cast<const uint8_t*>(doc.data()), doc.size());
  ASSERT_TRUE(parsed);
  auto item = parseOSDElement(parsed->rootElement());
  ASSERT_TRUE(item);
  EXPECT_EQ(item->positionX(), 20);
  EXPECT_EQ(item->positionY(), 30);
  EXPECT_EQ(item->fontName(), "Arial");
  EXPECT_EQ(item->fontHeight(), 24);
  EXPECT_EQ(item->fontWidth(), 12);
  EXPECT_EQ(item->context(), "Line one\nLine two\n");

  QVOSDText t;
  auto f = osdFrame(1, doc);
  auto u = t.setOSDInformation(f.data(), f.size());
  ASSERT_TRUE(u);
  // Traced with these rectangles, x is 15 + 20 = 35 and y is 5 + 40 + 30 + 60 = 135.
  const CGRect left{15, 50, 60, 200}, up{0, 5, 568, 40};
  const CGRect r = QVOSDTextFrame(left, up, kOSDLabelWidth, *u);
  EXPECT_EQ(r.x, 15 + 20);
  EXPECT_EQ(r.y, 5 + 40 + 30 + 60);             // 90 below the top menu's bottom
  // The width is 8 characters, the longest line, at half the font size each. The height is two
  // lines at 1.2 times the font size.
  EXPECT_EQ(r.width, 8 * kOSDFontSize / 2);     // "Line one" / "Line two"
  EXPECT_EQ(r.height, 2 * kOSDFontSize * 1.2);  // two lines
  const CGRect start = QVOSDLabelFrame(left, up, 320);
  // The starting label is placed at y 105 (45 + 60) with height 320 − 40 − 60 = 220.
  EXPECT_EQ(start, (CGRect{15, 105, kOSDLabelWidth, 320 - 40 - 60}));
}

TEST(osd, DefaultsAndSmallModels) {
  QVOSDInfo i;
  EXPECT_EQ(i.positionX(), 10);
  EXPECT_EQ(i.positionY(), 10);
  EXPECT_EQ(i.fontHeight(), 20);
  EXPECT_EQ(i.fontWidth(), 16);
  EXPECT_EQ(i.textColor(), UIColor::blackColor());
  EXPECT_EQ(i.ptrserialno(), 0);
  // A context with no "##" still ends with a newline.
  i.setContext("no separator");
  EXPECT_EQ(i.context(), "no separator\n");

  int session = 0;
  QVLoginExID id;
  // `QVLoginExID` starts null and hands back the pointer it was given. `QVThreadJudge` starts
  // false.
  EXPECT_EQ(id.GetLoginExID(), nullptr);
  id.SetLoginExID(&session);
  EXPECT_EQ(id.GetLoginExID(), &session);
  QVThreadJudge j;
  EXPECT_FALSE(j.GetValueOfBool());
  j.SetValueOfBool(true);
  EXPECT_TRUE(j.GetValueOfBool());
}
