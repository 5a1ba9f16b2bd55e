// NSString's rules, as free functions over UTF-8 text.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

// Leading blanks skipped, optional sign, decimal digits up to the first
// other character; 0 when there are none; clamped at the type's limits.
int32_t intValue(const std::string& s);
int64_t integerValue(const std::string& s);
int64_t longLongValue(const std::string& s);
// Leading blanks, signs and zeros skipped; YES when the next character is
// one of Y, y, T, t or a digit 1 to 9.
bool boolValue(const std::string& s);
// Leading blanks skipped; the longest decimal number there, else 0.
double doubleValue(const std::string& s);

// Length in UTF-16 code units.
size_t length(const std::string& s);
// The text's UTF-16 code units (characterAtIndex: in order); a malformed
// UTF-8 sequence gives U+FFFD.
std::u16string utf16Units(const std::string& s);
// NSData's description: "<" then the bytes in lower-case hexadecimal, a
// blank after every fourth byte but the last, then ">".
std::string dataDescription(const std::vector<uint8_t>& bytes);
std::vector<std::string> componentsSeparatedByString(const std::string& s, const std::string& sep);
// Without leading and trailing blanks and line ends.
std::string stringByTrimmingWhitespace(const std::string& s);

// With &, <, >, " and ' written as XML entities, so the text stays text in
// an element or an attribute.
std::string stringByEscapingXML(const std::string& s);

enum NSStringEncoding { NSUTF8StringEncoding = 4 };
// Escapes, as %XX of the UTF-8 bytes, every character that may not stand in
// a URL: all but letters, digits and !#$&'()*+,-./:;=?@_~.
std::string stringByAddingPercentEscapesUsingEncoding(const std::string& s,
                                                      NSStringEncoding encoding);
