// The app's XML readers on arbitrary bytes: a page reply's document and its
// walk, the reply-to-dictionary reader, a patrol reply's node tree and the
// patrol walks' handlers, and a camera's display (OSD) frame. The first
// byte picks the reader; the rest is what the peer sent.
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "app/player/qv_osd_info.h"
#include "app/shell/qv_shop_patrol.h"
#include "app/shell/qv_xml_reader.h"
#include "platform/foundation/xml_document.h"
#include "tests/fuzz/fuzz_target.h"

namespace {

// Bounds on how much of a document one input explores.
constexpr int k_max_elements = 4000;

// Reads every element the way the pages do: names, attributes, the first
// child and named children, and each element's whole text.
void walk(const std::shared_ptr<XMLElement>& root) {
  std::vector<std::pair<std::shared_ptr<XMLElement>, int>> todo{{root, 0}};
  int seen = 0;
  while (!todo.empty() && ++seen < k_max_elements) {
    auto [e, depth] = todo.back();
    todo.pop_back();
    if (!e) continue;
    (void)e->stringValue().size();
    (void)e->attributes().size();
    (void)e->firstChild();
    (void)e->elementForName("Code");
    // Deep documents are read as deep as the reader handed them out.
    for (const auto& c : e->children()) todo.emplace_back(c, depth + 1);
  }
}

void patrol_walk(QVShopPatrol& patrol, const QVPatrolXMLNode& node, int depth, int* seen) {
  if (node.isText || ++*seen > k_max_elements || depth > 64) return;
  (void)node.stringValue();
  // The elements each patrol operation hands to its handler.
  const std::string& n = node.name;
  if (n == "GetPowerValueResult") {
    patrol.QVIsPedestrianCountingPower(node);
  } else if (n == "Code") {
    patrol.QVIsShopPatrolPower(node);
    int code = 0;
    patrol.QVRemoveShopPatrolPower(node, &code);
  } else if (n == "ShopPatrolItem") {
    patrol.traversePatrolItemsByDocment(node);
  } else if (n == "ShopPatrolInfo") {
    patrol.traverseDetailsByDocment(node);
  } else if (n == "AddPatrolHistoryResult") {
    patrol.savePatrolItemByDocment(node);
  } else if (n == "CountedHistory") {
    patrol.traversePatrolAnalyticItemsByDocment(node);
  } else if (n == "CountedVca") {
    patrol.pedestrianCountingsByDocment(node);
  }
  for (const auto& c : node.children) patrol_walk(patrol, c, depth + 1, seen);
}

}  // namespace

extern "C" int qv_fuzz_one_input(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  const size_t n = size - 1;
  switch (data[0] % 4) {
    case 0: {
      NSError error;
      auto doc = XMLDocument::initWithData(body, n, &error);
      if (doc) {
        walk(doc->rootElement());
        (void)parseOSDElement(doc->rootElement());
      }
      break;
    }
    case 1: {
      NSError error;
      const PlistValue v =
          QVXMLReader::dictionaryForXMLData(std::vector<uint8_t>(body, body + n), &error);
      (void)v;
      break;
    }
    case 2: {
      auto root = QVParsePatrolReply(reinterpret_cast<const char*>(body), n);
      if (root) {
        int seen = 0;
        patrol_walk(QVShopPatrol::sharedShopPatrol(), *root, 0, &seen);
      }
      break;
    }
    default: {
      // A frame's fixed part, then its document.
      QVOSDText osd;
      (void)osd.setOSDInformation(body, n);
      (void)osd.setOSDInformation(body, n);
      break;
    }
  }
  return 0;
}
