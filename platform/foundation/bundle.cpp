/*
 * Builds the main bundle lazily from a settings record: its path, and Info.plist with test
 * overrides laid over the file's keys. Each setter drops the built bundle, so the next
 * mainBundle() reads the file again. pathForResource resolves a resource name inside the bundle
 * folder and refuses any result that lands outside it.
 */
#include "platform/foundation/bundle.h"

#include <filesystem>
#include <mutex>

#include "platform/core/shared.h"

namespace fs = std::filesystem;

namespace {
struct settings_t {
  std::mutex m;
  std::string path = ".";
  PlistValue::Dictionary overrides;
  std::unique_ptr<NSBundle> main;
};
settings_t& settings() {
  static auto* s = new settings_t;
  return *s;
}
}  // namespace

NSBundle& NSBundle::mainBundle() {
  auto& s = settings();
  std::lock_guard<std::mutex> l(s.m);
  if (!s.main) {
    s.main.reset(new NSBundle);
    s.main->path_ = s.path;
    PlistValue::Dictionary info =
        NSPropertyListSerialization::propertyListWithContentsOfFile(s.path + "/Info.plist")
            .asDictionary();
    // Overrides replace keys of the same name and add new ones; the file's other keys stay.
    for (auto& [k, v] : s.overrides) info[k] = v;
    s.main->info_ = PlistValue::dictionary(std::move(info));
    // Registered each time a bundle is built, so a reset drops it and the next call reads the
    // plist afresh.
    platform_test::addResetHook([] {
      std::lock_guard<std::mutex> l2(settings().m);
      settings().main.reset();
    });
  }
  return *s.main;
}

std::string NSBundle::pathForResource(const std::string& name, const std::string& type) const {
  if (name.empty()) return {};
  const std::string file = type.empty() ? name : name + "." + type;
  std::error_code ec;
  // weakly_canonical resolves links and ".." in the part of the path that exists without requiring
  // the rest to exist.
  const fs::path base = fs::weakly_canonical(path_, ec);
  if (ec) return {};
  const fs::path full = fs::weakly_canonical(base / file, ec);
  if (ec || !fs::is_regular_file(full, ec)) return {};
  // Resolved (links and ".." included) it must still be inside the bundle.
  auto b = base.begin();
  auto f = full.begin();
  // Component-wise prefix check: with base /app and file "../etc/x", full is /etc/x, "app" differs
  // from "etc", and "" is returned; a full path shorter than the base fails too.
  for (; b != base.end(); ++b, ++f)
    if (f == full.end() || *b != *f) return {};
  return full.string();
}

namespace platform_test {

void setBundlePath(const std::string& path) {
  std::lock_guard<std::mutex> l(settings().m);
  settings().path = path;
  settings().main.reset();
}

void setInfoOverride(const std::string& key, const PlistValue& value) {
  std::lock_guard<std::mutex> l(settings().m);
  settings().overrides[key] = value;
  settings().main.reset();
}

void clearInfoOverrides() {
  std::lock_guard<std::mutex> l(settings().m);
  settings().overrides.clear();
  settings().main.reset();
}

}  // namespace platform_test
