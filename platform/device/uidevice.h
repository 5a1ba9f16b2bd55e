// Facts about the phone: the device record, the machine identifier and the
// main screen.
#pragma once
#include <optional>
#include <string>
#include <vector>

class UIDevice {
 public:
  static UIDevice& currentDevice();
  std::string systemVersion() const;        // "8.0" unless set
  std::string systemName() const;           // "iPhone OS"
  std::string name() const;                 // the name the owner gave
  std::string model() const;                // "iPhone"
  std::string localizedModel() const;       // "iPhone"
  std::string identifierForVendor() const;  // UUID text, stable for the run
  bool setOrientation(int orientation);     // recorded; true
  int orientation() const;
};

// The machine field of the system's name record (uname), or the set value.
std::string uname_machine();

struct UIScreenMode {
  int width = 0;  // pixels
  int height = 0;
  bool operator==(const UIScreenMode&) const = default;
};

struct CGRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CGRect&) const = default;
};

class UIScreen {
 public:
  static UIScreen& mainScreen();
  // None when the screen cannot report one.
  std::optional<UIScreenMode> currentMode() const;
  double scale() const;  // 2
  // Points: the mode's pixels over the scale (320 x 568 without a mode).
  CGRect bounds() const;
};

namespace platform_test {
void setSystemVersion(const std::string& v);
void setDeviceName(const std::string& n);
void setMachine(const std::string& machine);  // "" = uname again
void setVendorIdentifier(const std::string& uuid);
// 640 x 1136 until set; nullopt: no current mode.
void setScreenMode(std::optional<UIScreenMode> mode);
// The orientations asked for with setOrientation, oldest first.
std::vector<int> orientationRequests();
void clearOrientationRequests();
}  // namespace platform_test
