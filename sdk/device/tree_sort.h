// Sorting and filtering of the device tree.
//
// Sorting puts each child list in the order groups, online run (online
// devices and every channel), offline devices, each run ordered by name:
// names are absent last; a name beginning with an ASCII byte comes before
// one beginning with a non-ASCII byte; within each of those classes, names
// with a key (see name_sort_key) come first, in byte order of their keys.
// Placeholders (nodes whose record was never set) leave the list and are
// released, unless the caller keeps them: then they go back last, in their
// order and with their valid flags, so the sort only reorders (a tree whose
// readers hold node pointers). Filtering sets the valid flags by a keyword.
//
// Neither takes the manager's lock; callers that may overlap with a change
// of the tree hold it.
#pragma once
#include <cstdint>
#include <string>

#include "sdk/device/device.h"

// Passed through the sort operations; no value changes the order.
enum _SORT_MODE : int32_t {
  SORT_MODE_DEFAULT = 0,
};

// What a sort does with the placeholders of a list.
enum class placeholders_t { drop, keep };

// Sorts one node's child list; false only for a null node.
bool sort_children(device_t* node, _SORT_MODE mode,
                   placeholders_t placeholders = placeholders_t::drop);
// Sorts the child lists of the node and of every group and device with
// channels below it (breadth-first, the node's own list last); false only
// for a null node.
bool sort_tree(device_t* node, _SORT_MODE mode, placeholders_t placeholders = placeholders_t::drop);

// Whether a's name orders before b's.
bool compare_nodes_by_name(const device_t* a, const device_t* b);

// The key of a UTF-8 name: ASCII bytes and other characters as they are,
// CJK ideographs U+4E00..U+9FA5 as the initial of their first reading,
// spaces removed, a space-separated word holding "|" cut to its first
// character. False (no key) for a null or empty name, for one whose first
// 20 bytes are not shaped like UTF-8, and when nothing converts.
bool name_sort_key(const char* name, std::string& key);

// Everything the name order needs of one name (name_order_t, kept on each
// node from when its name was set).
name_order_t name_order_of(const char* name);
// A strict weak ordering; compare_nodes_by_name is this on the nodes' names.
bool name_order_less(const name_order_t& a, const name_order_t& b);

// Sets the valid flag of each child of the node by the keyword (a byte-wise,
// case-sensitive substring; a null keyword makes every child valid, except a
// placeholder hidden from the readers of a shared tree, which stays so). A
// device matches by Name or SN, and always when either is absent or empty;
// a group by Name, a channel by its name. A match also makes its ancestors
// valid. False only for a null node.
bool filter_children(device_t* node, const char* keyword);
// Filters everything below the node: afterwards a node below it is valid
// exactly when it or a node below it matches. False when the node has no
// child.
bool filter_tree(device_t* node, const char* keyword);
