// xml_doc_t: a cursor over one document of the XML component.
//
// It holds one counted reference to a document object (`xml_r`) and a
// cursor, the current node (usually an element; empty when null). Building
// a message means new_root, then new_child / set_* / get_parent; reading
// means decode_string, get_root, then to_child / next_sibling / find and
// the get_* readers.
//
// Empty cursor: every operation that needs the cursor's node does nothing
// and answers its empty value: moves and writes are skipped (the cursor
// stays empty), get_string / get_attribute give a null text, get_int /
// get_int64 / get_bool give the default, child_count gives 0, to_child /
// next_sibling / find give false, and get_attribute_int gives 0 whatever
// default is passed. A failed move (to_child, next_sibling, find) leaves the
// cursor where it was, so a reader can try an element and go on without it.
//
// Texts: get_string, get_attribute and encode_string hand their text over
// in a mem_text, which frees it with the SDK allocator; call detach() to
// pass the block on to a new owner.
//
// Copies share the document (one more reference) and take the cursor and
// the find state; afterwards each cursor moves on its own, and the document
// lives until the last cursor on it goes. Nodes belong to the document, so
// decode_string or new_root through one cursor invalidates the positions of
// its copies: give such a copy a new position (get_root) before using it.
//
// One thread at a time uses a cursor and its document.
#pragma once
#include <cstdint>

#include "sdk/runtime/bio_base.h"
#include "sdk/runtime/mem_text.h"
#include "sdk/service/xml.h"

class xml_doc_t {
 public:
  // A new empty document with no cursor. When the XML component cannot
  // create a document, every operation behaves as on an empty cursor and
  // decode_string fails.
  xml_doc_t();
  ~xml_doc_t() = default;
  xml_doc_t(const xml_doc_t& other) = default;
  xml_doc_t& operator=(const xml_doc_t& other) = default;

  bool has_document() const { return !doc_.empty(); }
  bool has_cursor() const { return cursor_ != nullptr; }

  // --- building ---
  // Replaces the document by a declaration (version, encoding, standalone;
  // empty texts are left out) and a root element; the cursor moves to the
  // root. Any null text leaves the document alone and empties the cursor.
  xml_doc_t& new_root(const char* name, const char* version, const char* encoding,
                      const char* standalone);
  // Appends an element (holding `text` when it is not null) under the
  // cursor's element and moves the cursor to it. When the cursor is no
  // element or name is null the cursor becomes empty.
  xml_doc_t& new_child(const char* name, const char* text = nullptr);
  // Moves to the parent of the cursor's element. The root's parent is the
  // document node, which is no element: from there the cursor reads
  // nothing, and every move but get_root / get_parent (which empties it)
  // fails.
  xml_doc_t& get_parent();
  // Text writers append a text child to the cursor's element: numbers as
  // decimal text, bools as "1" / "0".
  xml_doc_t& set_int(int value);
  xml_doc_t& set_int64(int64_t value);
  xml_doc_t& set_bool(bool value);
  xml_doc_t& set_attribute(const char* name, const char* value);
  xml_doc_t& set_attribute_int(const char* name, int value);
  // The whole document as text (declaration, four-space indentation, "\n"
  // line ends); null when the document is empty.
  mem_text encode_string() const;

  // --- reading ---
  // Replaces the document by the parsed text. 0 on success, -1 for a null
  // text, a parse error or no document; after a failure the document is
  // empty (nothing half-parsed is ever read). Either way the cursor is
  // empty and any find walk ends: move with get_root before reading.
  int decode_string(const char* text);
  // Moves to the document's root element; empty cursor when there is none.
  xml_doc_t& get_root();
  // Moves to the first child element of the cursor's element whose name is
  // exactly `name` (case-sensitive; direct children only; a comment or text
  // of that value is no match), or to the first child of any kind when name
  // is null.
  bool to_child(const char* name = nullptr);
  // Moves to the next sibling element with exactly that name (any next
  // sibling when name is null); walks repeated elements.
  bool next_sibling(const char* name = nullptr);
  // The nameless moves taking elements only: comments and texts between
  // them are stepped over (next_sibling_element also leaves a cursor that
  // stands on such a node).
  bool to_child_element();
  bool next_sibling_element();
  // Number of child nodes of every kind (elements, texts, comments) of the
  // cursor's element; -1 when the cursor is on a node that is no element.
  int child_count() const;
  // The cursor node's name as the XML component gives it (an element's tag
  // name; the value of other nodes); null on an empty cursor. It points
  // into the document and lives as long as the node. Lets a reader take
  // children by a name pattern in one pass.
  const char* name() const;
  // Moves to the next element below the cursor whose tag name equals
  // `name` ignoring ASCII letter case, in document order, nested matches
  // included. `name` is one element name as the XML component's find_all
  // takes it: no path syntax, "/" is an ordinary character. The first call
  // searches below the cursor; while the cursor stays on the last match
  // (moving into it and back out is fine), each further call continues the
  // same walk. When no match is left it returns false, keeps the cursor and
  // ends the walk; a call from anywhere else starts a new walk there.
  bool find(const char* name);

  // The cursor element's text (its direct text children joined, comments
  // and child elements left out); one pair of enclosing double quotes is
  // removed. Null when there is no text.
  mem_text get_string() const;
  // That text read like atoi on its first 100 characters (0 when it has no
  // leading digits); the default when there is no text.
  int get_int(int def) const;
  // That text read whole like atoll; the default when there is no text.
  int64_t get_int64(int64_t def) const;
  // false when that text is "false" in any letter case, true for any other
  // text, the default when there is no text.
  bool get_bool(bool def) const;
  // The attribute's value, quotes kept; null when missing or empty.
  mem_text get_attribute(const char* name) const;
  // The attribute read like get_int; the default when missing or empty.
  int get_attribute_int(const char* name, int def) const;

 private:
  // Starts every position afresh after the document changed.
  void forget_position();
  // The handle, for calls (the holder keeps the reference).
  xml_r doc() const { return doc_.get(); }

  retained<xml_r> doc_;
  void* cursor_ = nullptr;
  // find_all's walk words (search root, resume node) and the element the
  // last find moved to: a walk continues only from there.
  void* find_root_ = nullptr;
  void* find_resume_ = nullptr;
  void* find_last_ = nullptr;
};
