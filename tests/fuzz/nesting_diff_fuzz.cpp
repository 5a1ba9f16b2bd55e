// The nesting scan in front of every parse against TinyXML itself, with a
// small limit so that depth stays cheap. For the input as it stands, in
// each encoding mode the project parses in (TinyXML's detection, and UTF-8):
// - the scan never answers "within the limit" for a text TinyXML builds
//   deeper than the limit, and never sees fewer levels than it builds;
// - where TinyXML parses without an error the scan sees exactly its depth.
// And for a well-formed text of valid UTF-8 made from the input (elements,
// attributes, comments, CDATA, declarations and references, nesting no
// deeper than the limit): the scan never refuses it, and TinyXML builds it
// as made.
#include <tinyxml.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <utility>

#include "common/xml_input.h"
#include "common/xml_lex.h"
#include "tests/fuzz/fuzz_target.h"
#include "tests/support/xml_tree_depth.h"

namespace {

constexpr int k_limit = 8;
// Inputs up to a few KB: TinyXML's own recursion stays shallow enough.
constexpr size_t k_max_input = 8192;

// TinyXML's depth for the text, and whether it reported an error.
std::pair<int, bool> built(const char* text, TiXmlEncoding encoding) {
  std::string padded(text);
  padded.append(xml_input::k_padding, '\0');
  TiXmlDocument doc;
  doc.Parse(padded.c_str(), nullptr, encoding);
  return {qvtest::xml_tree_depth(&doc), doc.Error()};
}

void compare(const char* text) {
  for (TiXmlEncoding encoding : {TIXML_ENCODING_UNKNOWN, TIXML_ENCODING_UTF8}) {
    const auto [depth, error] = built(text, encoding);
    if (depth > k_limit && !xml_input::nesting_exceeds(text, encoding, k_limit)) std::abort();
    const xml_lex::walk_result_t walked =
        xml_lex::walk(text, encoding, int(k_max_input), xml_lex::no_visit{});
    if (walked.max_depth < depth) std::abort();
    if (!error && walked.max_depth != depth) std::abort();
  }
}

// Makes a well-formed document from the input's bytes, each choosing the
// next piece; returns its depth.
class maker_t {
 public:
  maker_t(const uint8_t* data, size_t size) : p_(data), end_(data + size) {}

  int make(std::string& out) {
    if (next() % 2) out += "\xEF\xBB\xBF";
    if (next() % 2) out += "<?xml version=\"1.0\" encoding=\"utf-8\"?>";
    if (next() % 2) out += "<!-- head <a> -->";
    element(out, 1);
    return deepest_;
  }

 private:
  unsigned next() { return p_ < end_ ? *p_++ : 0; }
  template <size_t N>
  const char* pick(const char* const (&list)[N]) {
    return list[next() % N];
  }

  void element(std::string& out, int depth) {
    static const char* const names[] = {"a", "b", "Device_Info", "soap:Body", "x-1.y", "\xC3\xA9t"};
    static const char* const values[] = {"\"a>b\"", "'it\"s'", "\"&amp;&lt;&#x4E2D;\"",
                                         "\"a/b\"", "'\xE4\xB8\xAD'", "\"\""};
    if (depth > deepest_) deepest_ = depth;
    const std::string name = pick(names);
    out += "<" + name;
    for (unsigned n = next() % 3; n > 0; --n) {
      out += " k" + std::to_string(n) + "=" + pick(values);
    }
    if (next() % 4 == 0) {
      out += next() % 2 ? "/>" : " />";
      return;
    }
    out += ">";
    for (unsigned n = next() % 4; n > 0 && p_ < end_; --n) content(out, depth);
    out += "</" + name + (next() % 2 ? ">" : " >");
  }

  void content(std::string& out, int depth) {
    static const char* const texts[] = {"text",    " \xC3\xA9 ", "\xE4\xB8\xAD", "\xF0\x9F\x98\x80",
                                        "a &gt; b", "&#20013;", "&#x1F600;",  "\xC2\xA0"};
    switch (next() % 6) {
      case 0:
        if (depth < k_limit) element(out, depth + 1);
        break;
      case 1:
        out += pick(texts);
        break;
      case 2:
        out += "<!-- <b> </a> \xE4\xB8\xAD -->";
        break;
      case 3:
        out += "<![CDATA[</a> <b> ]] > \xC3\xA9]]>";
        break;
      case 4:
        out += next() % 2 ? "<?xml version=\"1.0\"?>" : "<?xml-stylesheet href=\"a.xsl\"?>";
        break;
      case 5:
        out += "<?pi data?>";
        break;
    }
  }

  const uint8_t* p_;
  const uint8_t* end_;
  int deepest_ = 0;
};

void check_made(const uint8_t* data, size_t size) {
  std::string made;
  const int depth = maker_t(data, size).make(made);
  for (TiXmlEncoding encoding : {TIXML_ENCODING_UNKNOWN, TIXML_ENCODING_UTF8}) {
    if (xml_input::nesting_exceeds(made.c_str(), encoding, k_limit)) std::abort();
    const auto [tiny, error] = built(made.c_str(), encoding);
    if (error || tiny != depth) std::abort();
  }
}

}  // namespace

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  if (size > k_max_input) return 0;
  compare(qvfuzz::text_at_page_end(data, size));
  check_made(data, size);
  return 0;
}
