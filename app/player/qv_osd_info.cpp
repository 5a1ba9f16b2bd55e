/*
 * Parses the device's on-screen-display frames into overlay text and label frames. parseOSDElement
 * fills a QVOSDInfo from an "OSD" element, and setContext turns "##" into line feeds and colours
 * the text. QVOSDText::setOSDInformation reads a frame's piece number and document, then merges
 * the item's text into the accumulated string under its mutex. QVOSDLabelFrame and QVOSDTextFrame
 * place the label.
 */
#include "app/player/qv_osd_info.h"

#include "platform/foundation/strings.h"

void QVOSDInfo::setColorInfo(int32_t c) {
  const auto v = static_cast<uint32_t>(c);
  // Red is the low byte: 0x0000FF00 gives pure green and 0x00FFFFFF white, while the top byte is
  // ignored.
  textColor_ = UIColor::colorWithRed((v & 0xFF) / 255.0, ((v >> 8) & 0xFF) / 255.0,
                                     ((v >> 16) & 0xFF) / 255.0, 1);
}

void QVOSDInfo::setContext(const std::string& text) {
  std::string out;
  size_t from = 0;
  // "A##B" becomes "A\nB\n", and a text with no "##" just gains a final line feed.
  for (size_t at; (at = text.find("##", from)) != std::string::npos; from = at + 2) {
    out.append(text, from, at - from);
    out += '\n';
  }
  out.append(text, from, std::string::npos);
  out += '\n';
  context_ = out;
  attributeContext_ = NSAttributedString::withColor(out, textColor_);
}

std::shared_ptr<QVOSDInfo> parseOSDElement(const std::shared_ptr<XMLElement>& element) {
  // Down the first children only, as devices put the item first.
  for (auto e = element; e; e = e->firstChild()) {
    if (e->name() != "OSD") continue;
    auto info = std::make_shared<QVOSDInfo>();
    // A missing child keeps the item's default: position 10, 10; font 20 high and 16 wide; black
    // text.
    if (auto x = e->elementForName("Postion_X")) info->setPositionX(doubleValue(x->stringValue()));
    if (auto y = e->elementForName("Postion_Y")) info->setPositionY(doubleValue(y->stringValue()));
    if (auto f = e->elementForName("Font_Name")) info->setFontName(f->stringValue());
    if (auto fh = e->elementForName("Font_Heigth"))
      info->setFontHeight(doubleValue(fh->stringValue()));
    if (auto fw = e->elementForName("Font_Width"))
      info->setFontWidth(doubleValue(fw->stringValue()));
    // The number is cut to its low 32 bits, so "4294967295" and "-1" give the same colour, white.
    if (auto c = e->elementForName("Text_Color"))
      info->setColorInfo(static_cast<int32_t>(
          static_cast<uint32_t>(static_cast<uint64_t>(longLongValue(c->stringValue())))));
    if (auto t = e->elementForName("Context")) info->setContext(t->stringValue());
    return info;
  }
  return nullptr;
}

std::optional<QVOSDUpdate> QVOSDText::setOSDInformation(const uint8_t* bytes, size_t length) {
  // Shorter than the fixed part: no display frame. A frame of exactly the
  // fixed part carries an empty document and is placed at the default.
  if (!bytes || length < kOSDXmlOffset) return std::nullopt;
  const auto piece =
      static_cast<int16_t>((bytes[kOSDPieceOffset] << 8) | bytes[kOSDPieceOffset + 1]);
  // The document is parsed before the lock is taken, so only the merge is serialised.
  auto doc = XMLDocument::initWithData(bytes + kOSDXmlOffset, length - kOSDXmlOffset);
  auto info = doc ? parseOSDElement(doc->rootElement()) : nullptr;
  QVOSDUpdate u;
  std::lock_guard<std::mutex> l(m_);
  if (info) {
    info->setPtrserialno(piece);
    // Piece 0 continues the text; any other piece starts it again.
    if (osdContextStr_.length() == 0 || piece != 0)
      osdContextStr_ = info->attributeContext();
    else
      osdContextStr_.appendAttributedString(info->attributeContext());
    u.positionX = info->positionX();
    u.positionY = info->positionY();
  }
  u.text = osdContextStr_;
  return u;
}

NSAttributedString QVOSDText::osdContextStr() const {
  std::lock_guard<std::mutex> l(m_);
  return osdContextStr_;
}

CGRect QVOSDLabelFrame(const CGRect& menuLeft, const CGRect& menuUp, double videoHeight) {
  // For a top menu at y 0 that is 44 high and a video 300 high, the label starts at y 104 and is
  // 196 high.
  return {menuLeft.x, menuUp.y + menuUp.height + kOSDLabelGap, kOSDLabelWidth,
          videoHeight - menuUp.height - kOSDLabelGap};
}

CGRect QVOSDTextFrame(const CGRect& menuLeft, const CGRect& menuUp, double labelWidth,
                      const QVOSDUpdate& update) {
  // The frame takes the measured text's size, offset from the left menu's edge by the item's X and
  // below the top menu plus the gap by its Y.
  const CGSize size = boundingRectWithSize(update.text.string,
                                           UIFont::systemFontOfSize(kOSDFontSize), {labelWidth, 0});
  return {menuLeft.x + update.positionX, update.positionY + menuUp.y + menuUp.height + kOSDLabelGap,
          size.width, size.height};
}
