// How deep a property list nests, read from its bytes before libplist
// builds it. libplist parses the binary form and frees every tree, the one
// a failed XML parse leaves included, by recursion once per level, so a
// crafted file nested some hundred thousand levels deep exhausts the stack
// inside it; and its binary parse builds a copy of an object for every
// reference to it, so a few dozen levels of shared lists make billions of
// items. Neither kind of file is read.
#pragma once
#include <cstddef>
#include <cstdint>

namespace plist_shape {

struct shape_t {
  // No deeper than the limit and (binary form) no more items than bytes.
  bool within = false;
  // Container levels: binary, exactly those a parse builds (limit + 1 when
  // deeper); XML, never fewer than a parse reaches, and exactly those of a
  // list as libplist and the phone write it.
  int depth = 0;
  // Binary form: the items a parse builds, dictionary keys included
  // (counted up to one more than the bytes). 0 for XML.
  uint64_t items = 0;
};

// The XML form. Start tags of lists count wherever they stand; an end tag
// counts only outside comments, CDATA, declarations and the quoted values
// of tags, so that no markup can hide a level from the scan.
shape_t xml(const char* data, size_t size, int limit);

// The binary form ("bplist00"): the object table followed from the root.
// A table that libplist might read otherwise (sizes other than 1, 2, 4 or
// 8 bytes, references beyond 32 bits, a list that contains itself) is not
// within.
shape_t binary(const char* data, size_t size, int limit);

// The form libplist takes the bytes for.
shape_t of(const char* data, size_t size, int limit);

}  // namespace plist_shape
