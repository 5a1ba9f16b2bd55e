/*
 * Wraps a compiled ICU RegexPattern behind impl_t so callers never see ICU types. The factory
 * compiles the pattern once, and each query builds a fresh RegexMatcher over the text converted
 * from UTF-8 to UTF-16. Match positions therefore come back in UTF-16 units, and matchesWhole
 * compares the first match with the UTF-16 length of the whole text.
 */
#include "platform/foundation/regex.h"

#include <unicode/regex.h>
#include <unicode/unistr.h>

struct NSRegularExpression::impl_t {
  std::unique_ptr<icu::RegexPattern> pattern;
};

NSRegularExpression::NSRegularExpression(std::unique_ptr<impl_t> impl) : impl_(std::move(impl)) {}
NSRegularExpression::~NSRegularExpression() = default;

std::shared_ptr<NSRegularExpression> NSRegularExpression::regularExpressionWithPattern(
    const std::string& pattern, NSRegularExpressionOptions options) {
  UErrorCode status = U_ZERO_ERROR;
  UParseError parse{};
  uint32_t flags = 0;
  if (options & NSRegularExpressionCaseInsensitive) flags |= UREGEX_CASE_INSENSITIVE;
  std::unique_ptr<icu::RegexPattern> compiled(
      icu::RegexPattern::compile(icu::UnicodeString::fromUTF8(pattern), flags, parse, status));
  // A compile error returns null rather than an object holding no pattern.
  if (U_FAILURE(status) || !compiled) return nullptr;
  auto impl = std::make_unique<impl_t>();
  impl->pattern = std::move(compiled);
  // Built with new because the constructor is private to make_shared.
  return std::shared_ptr<NSRegularExpression>(new NSRegularExpression(std::move(impl)));
}

size_t NSRegularExpression::numberOfMatchesInString(const std::string& text) const {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(u, status));
  if (U_FAILURE(status)) return 0;
  size_t n = 0;
  while (m->find(status) && U_SUCCESS(status)) ++n;
  return n;
}

NSRange NSRegularExpression::rangeOfFirstMatchInString(const std::string& text) const {
  const icu::UnicodeString u = icu::UnicodeString::fromUTF8(text);
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::RegexMatcher> m(impl_->pattern->matcher(u, status));
  if (U_FAILURE(status) || !m->find(status) || U_FAILURE(status)) return {NSNotFound, 0};
  const int32_t start = m->start(status);
  const int32_t end = m->end(status);
  if (U_FAILURE(status)) return {NSNotFound, 0};
  return {static_cast<size_t>(start), static_cast<size_t>(end - start)};
}

bool NSRegularExpression::matchesWhole(const std::string& text) const {
  const NSRange r = rangeOfFirstMatchInString(text);
  // NSNotFound is never 0, so a text with no match fails here. Example: "a+" on "aab" first
  // matches {0, 2}, and 2 is not 3, so the answer is false.
  return r.location == 0 &&
         r.length == static_cast<size_t>(icu::UnicodeString::fromUTF8(text).length());
}
