// The element depth of a parsed TinyXML document, found without recursion:
// what a scan in front of the parser is compared with.
#pragma once
#include <tinyxml.h>

#include <utility>
#include <vector>

namespace qvtest {

inline int xml_tree_depth(const TiXmlNode* top) {
  int deepest = 0;
  std::vector<std::pair<const TiXmlNode*, int>> todo{{top, 0}};
  while (!todo.empty()) {
    auto [n, depth] = todo.back();
    todo.pop_back();
    if (n->ToElement() && ++depth > deepest) deepest = depth;
    for (const TiXmlNode* c = n->FirstChild(); c; c = c->NextSibling()) todo.push_back({c, depth});
  }
  return deepest;
}

}  // namespace qvtest
