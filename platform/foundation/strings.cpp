/*
 * Parses and formats text by NSString's rules over UTF-8 std::string; the functions share no
 * state. The number readers pass leading blanks through skip_blanks, and parse_integer clamps
 * instead of overflowing. length and utf16Units both count UTF-16 code units, so a character
 * outside the BMP counts as two.
 */
#include "platform/foundation/strings.h"

#include <clocale>
#include <cstdlib>
#include <limits>

namespace {

// Only space and tab are blanks here, so a leading newline makes every number reader answer 0 or
// false.
size_t skip_blanks(const std::string& s, size_t i = 0) {
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  return i;
}

template <class T>
T parse_integer(const std::string& s) {
  size_t i = skip_blanks(s);
  bool negative = false;
  // A single sign only: "--5" stops at the second '-' and gives 0.
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) negative = s[i++] == '-';
  // Accumulate towards the sign so the most negative value fits.
  T v = 0;
  const T lo = std::numeric_limits<T>::min();
  const T hi = std::numeric_limits<T>::max();
  for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i) {
    const int d = s[i] - '0';
    if (negative) {
      // Checking before multiplying keeps v * 10 - d in range, and truncating division rounds this
      // negative bound up, so the test is exact. For int32 and "-2147483649", v = -214748364 and d
      // = 9 give (lo + 9) / 10 = -214748363; v is below it, so the answer is lo and the remaining
      // digits are ignored.
      if (v < (lo + d) / 10) return lo;
      v = static_cast<T>(v * 10 - d);
    } else {
      // For int32 and "2147483648", v = 214748364 and d = 8 give (hi - 8) / 10 = 214748363; v is
      // above it, so the answer is hi.
      if (v > (hi - d) / 10) return hi;
      v = static_cast<T>(v * 10 + d);
    }
  }
  return v;
}

}  // namespace

int32_t intValue(const std::string& s) { return parse_integer<int32_t>(s); }
int64_t integerValue(const std::string& s) { return parse_integer<int64_t>(s); }
int64_t longLongValue(const std::string& s) { return parse_integer<int64_t>(s); }

bool boolValue(const std::string& s) {
  size_t i = skip_blanks(s);
  while (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  while (i < s.size() && s[i] == '0') ++i;
  if (i >= s.size()) return false;
  const char c = s[i];
  return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
}

double doubleValue(const std::string& s) {
  const size_t i = skip_blanks(s);
  // Only plain decimal text: strtod would also take hex and "inf".
  size_t j = i;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) ++j;
  size_t digits = 0;
  while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++digits;
  if (j < s.size() && s[j] == '.') {
    ++j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j, ++digits;
  }
  // Catches text such as "." or "+" that has no digits before strtod ever sees it.
  if (digits == 0) return 0.0;
  if (j < s.size() && (s[j] == 'e' || s[j] == 'E')) {
    size_t k = j + 1;
    if (k < s.size() && (s[k] == '+' || s[k] == '-')) ++k;
    // The exponent counts only when a digit follows, so "1e+" ends before the 'e' and reads as 1.
    if (k < s.size() && s[k] >= '0' && s[k] <= '9') {
      while (k < s.size() && s[k] >= '0' && s[k] <= '9') ++k;
      j = k;
    }
  }
  // Only the checked span goes to strtod: "12.5abc" becomes "12.5".
  std::string text = s.substr(i, j - i);
  // The text uses '.', whatever the process locale says.
  locale_t c = newlocale(LC_NUMERIC_MASK, "C", nullptr);
  // When the C locale cannot be made, strtod falls back to the process locale.
  const double v = c ? strtod_l(text.c_str(), nullptr, c) : std::strtod(text.c_str(), nullptr);
  if (c) freelocale(c);
  return v;
}

size_t length(const std::string& s) {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) == 0x80) continue;  // continuation byte
    // Lead bytes are counted and continuation bytes skipped: "é" (C3 A9) counts 1, and a four-byte
    // emoji counts 2.
    n += (c >= 0xF0) ? 2 : 1;          // outside the BMP: a surrogate pair
  }
  return n;
}

std::u16string utf16Units(const std::string& s) {
  std::u16string out;
  out.reserve(s.size());
  size_t i = 0;
  while (i < s.size()) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    size_t need = 0;
    uint32_t cp = 0;
    if (c < 0x80) {
      cp = c;
    } else if ((c & 0xE0) == 0xC0) {
      need = 1;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      need = 2;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      need = 3;
      cp = c & 0x07;
    } else {
      out.push_back(u'\uFFFD');
      ++i;
      continue;
    }
    size_t k = 1;
    // The loop stops early at the end of the text or at a byte that is not a continuation byte,
    // leaving k short of need + 1.
    for (; k <= need && i + k < s.size(); ++k) {
      const unsigned char cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) break;
      cp = (cp << 6) | (cc & 0x3F);
    }
    static constexpr uint32_t kMin[] = {0, 0x80, 0x800, 0x10000};
    // kMin rejects overlong forms; for example C0 80 decodes to 0, below 0x80. For E2 82 41, k
    // stops at 2, so U+FFFD covers E2 82 and the 'A' is then read as its own character.
    if (k != need + 1 || cp < kMin[need] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out.push_back(u'\uFFFD');
      i += k;
      continue;
    }
    if (cp >= 0x10000) {
      cp -= 0x10000;
      // U+1F600 becomes 0xF600 after the subtraction, giving D83D then DE00.
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
    i += need + 1;
  }
  return out;
}

std::string dataDescription(const std::vector<uint8_t>& bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s = "<";
  for (size_t i = 0; i < bytes.size(); ++i) {
    // A blank goes before each byte whose index is a multiple of 4, except the first: {1,2,3,4,5}
    // gives "<01020304 05>".
    if (i > 0 && i % 4 == 0) s += ' ';
    s += kHex[bytes[i] >> 4];
    s += kHex[bytes[i] & 0xF];
  }
  return s + ">";
}

std::vector<std::string> componentsSeparatedByString(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  // An empty separator cannot split, so the whole text is the only piece.
  if (sep.empty()) return {s};
  size_t start = 0;
  for (;;) {
    const size_t at = s.find(sep, start);
    if (at == std::string::npos) {
      out.push_back(s.substr(start));
      return out;
    }
    out.push_back(s.substr(start, at - start));
    // Adjacent or trailing separators give empty pieces: "a,,b," split on "," gives "a", "", "b",
    // "".
    start = at + sep.size();
  }
}

std::string stringByTrimmingWhitespace(const std::string& s) {
  const char* blanks = " \t\r\n";
  const size_t a = s.find_first_not_of(blanks);
  if (a == std::string::npos) return {};
  const size_t b = s.find_last_not_of(blanks);
  return s.substr(a, b - a + 1);
}

std::string stringByAddingPercentEscapesUsingEncoding(const std::string& s, NSStringEncoding) {
  static const char kHex[] = "0123456789ABCDEF";
  static const std::string kLegal = "!#$&'()*+,-./:;=?@_~";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    const bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    // Bytes from 0x80 up are always escaped one by one, so "é" becomes "%C3%A9", and a space
    // becomes "%20".
    if (alnum || (c < 0x80 && kLegal.find(static_cast<char>(c)) != std::string::npos)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string stringByEscapingXML(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    // Each character is replaced on its own, so text that is already escaped is escaped again:
    // "&amp;" becomes "&amp;amp;".
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&apos;";
        break;
      default:
        out += c;
    }
  }
  return out;
}
