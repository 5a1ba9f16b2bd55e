// Cutting a long list reply into its records, so that each record is
// parsed on its own and the whole reply never stands as one document: a
// parsed document takes more than ten times the text it was made from.
//
// The cut follows the XML component's lexing (xml_lex.h). What it cuts out is exactly what a reader
// walking the whole document would visit: from the root element, the first child of each name in
// `path` in turn, then every direct child named `record` there. Anything the lexing does not agree
// with the parser on makes a piece or the rest fail to parse, which fails the reply as a whole
// parse would.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

struct list_reply_cut_t {
  // The reply without its records: parse it to reach the list's element.
  std::string rest;
  // What a record is parsed under: the reply's byte-order mark and XML
  // declaration, so that a record's text is read in the reply's encoding.
  std::string prolog;
  // Each record's bytes in the reply, in document order: [first, second).
  std::vector<std::pair<size_t, size_t>> records;

  // The text of record i, parsed as a document of its own (into `out`,
  // whose storage is reused from record to record).
  const char* record_text(const char* reply, size_t i, std::string& out) const;
};

// Cuts `text` (NUL-terminated) as described above.
list_reply_cut_t cut_list_reply(const char* text, std::initializer_list<const char*> path,
                                const char* record);
