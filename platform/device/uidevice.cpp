/*
 * Serves device and screen facts from one locked settings record that the platform_test setters
 * change, with fixed answers for the system name, model and scale. The vendor identifier is made
 * lazily as a random UUID and then kept for the run unless a setter replaces it. The machine name
 * comes from uname unless one is set, and screen bounds derive from the pixel mode divided by the
 * scale. Orientation requests are both applied and logged in a bounded list that tests can read
 * and clear.
 */
#include "platform/device/uidevice.h"

#include <sys/utsname.h>

#include <cstdio>
#include <mutex>
#include <random>
#include <vector>

namespace {
struct settings_t {
  std::mutex m;
  std::string version = "8.0";
  std::string name = "qvclient";
  std::string machine;
  std::string vendor;
  std::optional<UIScreenMode> mode = UIScreenMode{640, 1136};
  int orientation = 1;
  std::vector<int> requests;  // the latest orientation requests, oldest first
};
// Enough for any one page's requests; older ones are dropped.
constexpr size_t kKeptOrientationRequests = 64;
settings_t& settings() {
  static auto* s = new settings_t;
  return *s;
}

std::string random_uuid() {
  std::random_device rd;
  std::mt19937_64 rng(rd());
  // Two 64-bit draws supply the bits; the format fixes the version digit 4 at the start of the
  // third group and sets the top variant bits of the fourth with 0x8000 over a 14-bit mask, giving
  // 8+4+4+4+12 hex digits and four dashes, 36 characters plus the terminator in out.
  const uint64_t a = rng(), b = rng();
  char out[37];
  std::snprintf(out, sizeof out, "%08X-%04X-4%03X-%04X-%012llX", static_cast<unsigned>(a >> 32),
                static_cast<unsigned>((a >> 16) & 0xFFFF), static_cast<unsigned>(a & 0xFFF),
                static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFULL));
  return out;
}
}  // namespace

UIDevice& UIDevice::currentDevice() {
  static auto* d = new UIDevice;
  return *d;
}
std::string UIDevice::systemVersion() const {
  std::lock_guard<std::mutex> l(settings().m);
  return settings().version;
}
std::string UIDevice::systemName() const { return "iPhone OS"; }
std::string UIDevice::name() const {
  std::lock_guard<std::mutex> l(settings().m);
  return settings().name;
}
std::string UIDevice::model() const { return "iPhone"; }
std::string UIDevice::localizedModel() const { return "iPhone"; }
std::string UIDevice::identifierForVendor() const {
  std::lock_guard<std::mutex> l(settings().m);
  // An empty value, including one set through setVendorIdentifier(""), means none yet, so a fresh
  // UUID is made and stored here, keeping later calls equal.
  if (settings().vendor.empty()) settings().vendor = random_uuid();
  return settings().vendor;
}
bool UIDevice::setOrientation(int orientation) {
  std::lock_guard<std::mutex> l(settings().m);
  settings().orientation = orientation;
  auto& r = settings().requests;
  // Once 64 requests are kept, the oldest is dropped before the new one is appended, so the list
  // never exceeds 64 entries.
  if (r.size() >= kKeptOrientationRequests) r.erase(r.begin());
  r.push_back(orientation);
  return true;
}
int UIDevice::orientation() const {
  std::lock_guard<std::mutex> l(settings().m);
  return settings().orientation;
}

std::string uname_machine() {
  {
    std::lock_guard<std::mutex> l(settings().m);
    // A set machine wins; the lock is released before uname so the system call runs outside it.
    if (!settings().machine.empty()) return settings().machine;
  }
  struct utsname u {};
  // A failing uname yields "", the same as a machine that cannot be found.
  if (uname(&u) != 0) return {};
  return u.machine;
}

UIScreen& UIScreen::mainScreen() {
  static auto* s = new UIScreen;
  return *s;
}
std::optional<UIScreenMode> UIScreen::currentMode() const {
  std::lock_guard<std::mutex> l(settings().m);
  return settings().mode;
}
double UIScreen::scale() const { return 2.0; }
CGRect UIScreen::bounds() const {
  const auto mode = currentMode();
  // Without a mode the bounds fall back to 320 x 568, which equals the default 640 x 1136 mode
  // divided by scale 2.
  if (!mode) return {0, 0, 320, 568};
  // Pixels are divided as doubles, so an odd width such as 641 gives 320.5 points.
  return {0, 0, mode->width / scale(), mode->height / scale()};
}

namespace platform_test {
void setSystemVersion(const std::string& v) {
  std::lock_guard<std::mutex> l(settings().m);
  settings().version = v;
}
void setDeviceName(const std::string& n) {
  std::lock_guard<std::mutex> l(settings().m);
  settings().name = n;
}
void setMachine(const std::string& machine) {
  std::lock_guard<std::mutex> l(settings().m);
  settings().machine = machine;
}
void setVendorIdentifier(const std::string& uuid) {
  std::lock_guard<std::mutex> l(settings().m);
  settings().vendor = uuid;
}
void setScreenMode(std::optional<UIScreenMode> mode) {
  std::lock_guard<std::mutex> l(settings().m);
  settings().mode = mode;
}
std::vector<int> orientationRequests() {
  std::lock_guard<std::mutex> l(settings().m);
  return settings().requests;
}
void clearOrientationRequests() {
  std::lock_guard<std::mutex> l(settings().m);
  settings().requests.clear();
}
}  // namespace platform_test
