/*
 * Splits a LAN device's channel-name text on commas and strips a two-character prefix from each
 * entry.
 */
#include "app/player/qv_lan_channels.h"

#include "platform/foundation/strings.h"

namespace {
constexpr size_t kChannelPrefix = 2;
}  // namespace

std::string QVDropCharacters(const std::string& s, size_t n) {
  size_t i = 0;
  // Each step skips one lead byte and its UTF-8 continuation bytes, so n counts code points:
  // "1:Door" with n = 2 gives "Door".
  for (size_t k = 0; k < n && i < s.size(); ++k) {
    ++i;
    while (i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80) ++i;
  }
  return s.substr(i);
}

std::vector<std::optional<std::string>> QVLanChannelNames(const std::string& text) {
  std::vector<std::optional<std::string>> out;
  for (const auto& item : componentsSeparatedByString(text, ",")) {
    if (length(item) < kChannelPrefix)
      out.push_back(std::nullopt);
    else
      out.push_back(QVDropCharacters(item, kChannelPrefix));
  }
  return out;
}
