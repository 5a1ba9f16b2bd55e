// NSRegularExpression on ICU's pattern syntax. Ranges count UTF-16 units,
// as NSString does.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

struct NSRange {
  size_t location = 0;
  size_t length = 0;
  bool operator==(const NSRange&) const = default;
};
constexpr size_t NSNotFound = static_cast<size_t>(-1);

using NSRegularExpressionOptions = unsigned;
constexpr NSRegularExpressionOptions NSRegularExpressionCaseInsensitive = 1 << 0;

class NSRegularExpression {
 public:
  // None when the pattern is not valid ICU syntax.
  static std::shared_ptr<NSRegularExpression> regularExpressionWithPattern(
      const std::string& pattern, NSRegularExpressionOptions options = 0);
  ~NSRegularExpression();

  size_t numberOfMatchesInString(const std::string& text) const;
  // {NSNotFound, 0} when nothing matches.
  NSRange rangeOfFirstMatchInString(const std::string& text) const;
  // The first match covers the whole text (an empty text included).
  bool matchesWhole(const std::string& text) const;

 private:
  struct impl_t;
  explicit NSRegularExpression(std::unique_ptr<impl_t> impl);
  std::unique_ptr<impl_t> impl_;
};
