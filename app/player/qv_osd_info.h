// The live page's small models: one on-screen-display item as the device
// sends it, one login handle of the page, one cancel flag of a connect
// attempt; and the overlay text the page builds from the device's display
// frames.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/foundation/xml_document.h"
#include "platform/ui/controls.h"

class QVOSDInfo {
 public:
  int16_t ptrserialno() const { return ptrserialno_; }
  void setPtrserialno(int16_t v) { ptrserialno_ = v; }
  int32_t flagCount() const { return flagCount_; }
  void setFlagCount(int32_t v) { flagCount_ = v; }
  double positionX() const { return positionX_; }
  void setPositionX(double v) { positionX_ = v; }
  double positionY() const { return positionY_; }
  void setPositionY(double v) { positionY_ = v; }
  const std::string& fontName() const { return fontName_; }
  void setFontName(std::string v) { fontName_ = std::move(v); }
  double fontHeight() const { return fontHeight_; }
  void setFontHeight(double v) { fontHeight_ = v; }
  double fontWidth() const { return fontWidth_; }
  void setFontWidth(double v) { fontWidth_ = v; }
  UIColor textColor() const { return textColor_; }
  void setTextColor(UIColor c) { textColor_ = c; }
  const NSAttributedString& attributeContext() const { return attributeContext_; }
  void setAttributeContext(NSAttributedString a) { attributeContext_ = std::move(a); }
  const std::string& context() const { return context_; }

  // The device's colour, 0x00BBGGRR.
  void setColorInfo(int32_t c);
  // "##" separates lines; every line, the last included, ends with a line
  // feed. The text takes the colour set before.
  void setContext(const std::string& text);

 private:
  int16_t ptrserialno_ = 0;
  int32_t flagCount_ = 0;
  double positionX_ = 10, positionY_ = 10;
  std::string fontName_;
  double fontHeight_ = 20, fontWidth_ = 16;
  UIColor textColor_ = UIColor::blackColor();
  std::string context_;
  NSAttributedString attributeContext_;
};

class QVLoginExID {
 public:
  ~QVLoginExID() { myID_ = nullptr; }
  void SetLoginExID(void* id) { myID_ = id; }
  void* GetLoginExID() const { return myID_; }

 private:
  void* myID_ = nullptr;  // not owned: the page logs it out
};

class QVThreadJudge {
 public:
  void SetValueOfBool(bool v) { isStart_.store(v); }
  bool GetValueOfBool() const { return isStart_.load(); }

 private:
  std::atomic<bool> isStart_{false};
};

// The display item of an "OSD" element: this element when so named, else
// the search goes on down the first children only. None when not found.
std::shared_ptr<QVOSDInfo> parseOSDElement(const std::shared_ptr<XMLElement>& element);

// Payload layout of a display frame: piece number at bytes 16-17
// (big-endian), the XML document from byte 40.
constexpr size_t kOSDPieceOffset = 16;
constexpr size_t kOSDXmlOffset = 40;

// What the overlay label shows after a frame: built on the frame's thread,
// handed to the main thread as a copy.
struct QVOSDUpdate {
  NSAttributedString text;
  double positionX = 10;
  double positionY = 10;
};

// The overlay text accumulated from the pieces received so far.
class QVOSDText {
 public:
  // One display frame's bytes. None for a frame too short to hold its
  // header and a document; otherwise the text and position to show (the
  // default position, text unchanged, when no "OSD" item was found).
  std::optional<QVOSDUpdate> setOSDInformation(const uint8_t* bytes, size_t length);
  NSAttributedString osdContextStr() const;

 private:
  mutable std::mutex m_;
  NSAttributedString osdContextStr_;
};

// Overlay placement, relative to the page's menu views.
constexpr double kOSDLabelGap = 60;
constexpr double kOSDLabelWidth = 200;
constexpr double kOSDFontSize = 15;
constexpr double kOSDLabelAlpha = 0.5;

// The overlay label's frame before any text: below the top menu view, at
// the left menu view's edge, down to the bottom of the video area.
CGRect QVOSDLabelFrame(const CGRect& menuLeft, const CGRect& menuUp, double videoHeight);
// The label's frame for an update: offset by the item's position, sized to
// its text measured within `labelWidth`.
CGRect QVOSDTextFrame(const CGRect& menuLeft, const CGRect& menuUp, double labelWidth,
                      const QVOSDUpdate& update);
