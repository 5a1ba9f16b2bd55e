// Cutting a long list reply into its records, so that each record is
// parsed on its own and the whole reply never stands as one document: a
// parsed document takes more than ten times the text it was made from.
//
// The cut reads the reply exactly as TinyXML's parse does (xml_lex.h). What
// it cuts out is what a reader walking the whole document would visit: from
// the root element, the first child element of each name in `path` in turn,
// then every direct child element named `record` there. The reader of the
// cut (read_list_reply) does not take that on trust: it parses the rest and
// refuses the reply unless the parse shows, in the list's element, exactly
// the records that were cut.
#pragma once
#include <cstddef>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

class xml_doc_t;

struct list_reply_cut_t {
  // The reply with each record replaced by an empty element of the
  // record's name: parse it to reach the list's element and to check the
  // cut.
  std::string rest;
  // Whether TinyXML reads the reply in UTF-8 mode (a byte-order mark, or
  // what its first declaration names): each record is then parsed behind a
  // byte-order mark, so in the same mode whatever the reply's declaration
  // looks like.
  bool utf8 = false;
  // The cutting walk's prediction that a parse of the whole reply would end
  // without an error; no whole parse is made to confirm it.
  bool whole = false;
  // Each record's bytes in the reply, in document order: [first, second).
  std::vector<std::pair<size_t, size_t>> records;

  // The text of record i, parsed as a document of its own (into `out`,
  // whose storage is reused from record to record).
  const char* record_text(const char* reply, size_t i, std::string& out) const;
};

// Cuts `text` (NUL-terminated) as described above.
list_reply_cut_t cut_list_reply(const char* text, std::initializer_list<const char*> path,
                                const char* record);

enum class list_reply_read_t {
  // No answer to the request (no parse, or an element of `path` above the
  // list's element missing), or the cut and the parse disagree, or a record
  // does not parse.
  refused,
  // No list element in the reply, and nothing was cut: an empty list.
  empty,
  // The records of the cut are the list.
  listed,
};

// Checks a cut of `text` against a parse of its rest in `doc`: the reply
// must parse whole, the list's element (the last of `path`) must hold, as
// its direct children named `record`, exactly one empty element for each
// record cut, and every record must parse.
list_reply_read_t check_list_reply(const list_reply_cut_t& cut, const char* text,
                                   std::initializer_list<const char*> path, const char* record,
                                   xml_doc_t& doc);

// Cuts `text` into `cut` and checks the cut.
list_reply_read_t read_list_reply(const char* text, std::initializer_list<const char*> path,
                                  const char* record, list_reply_cut_t& cut, xml_doc_t& doc);
