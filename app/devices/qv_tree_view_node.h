// Rows of the device lists: the display node of one row, the order of rows
// by name, and the online-count text of groups and recorders.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/qv_obj_node.h"

class QVTreeViewNode;
using QVTreeViewNodeList = std::vector<std::shared_ptr<QVTreeViewNode>>;

class QVTreeViewNode {
 public:
  QVTreeViewNode() = default;

  uint64_t nodeLevel() const { return nodeLevel_; }
  void setNodeLevel(uint64_t l) { nodeLevel_ = l; }
  bool isExpanded() const { return isExpanded_; }
  void setIsExpanded(bool v) { isExpanded_ = v; }
  bool isSelected() const { return isSelected_; }
  void setIsSelected(bool v) { isSelected_ = v; }
  bool isGroup() const { return isGroup_; }
  void setIsGroup(bool v) { isGroup_ = v; }
  const std::string& nodeObjectName() const { return nodeObjectName_; }
  void setNodeObjectName(std::string n) { nodeObjectName_ = std::move(n); }
  const QVTreeViewNodeList& nodeChildren() const { return nodeChildren_; }
  void setNodeChildren(QVTreeViewNodeList c) { nodeChildren_ = std::move(c); }
  const std::shared_ptr<QVObjNode>& qvobjNode() const { return qvobjNode_; }
  void setQvobjNode(std::shared_ptr<QVObjNode> n) { qvobjNode_ = std::move(n); }

 private:
  uint64_t nodeLevel_ = 0;
  bool isExpanded_ = false, isSelected_ = false, isGroup_ = false;
  std::string nodeObjectName_;
  QVTreeViewNodeList nodeChildren_;
  std::shared_ptr<QVObjNode> qvobjNode_;
};

// Name order of rows: at the first position where the case-folded UTF-16
// units differ, a CJK unit (U+4E01..U+9FFF) sorts after any other, two CJK
// units by the GB18030 bytes of their characters (so by reading), others by
// folded code; a name that is a prefix of another sorts first. A strict
// weak ordering, so sorts with it are well defined.
bool QVNodeNameLess(const std::string& a, const std::string& b);
// Stable, by QVNodeNameLess on nodeObjectName.
void QVSortRowsByName(QVTreeViewNodeList& rows);

// The port a mirrored node's tree answers on (the installed port when the
// node has no tree).
SdkPort& portOf(const QVObjNode& node);
// The node's name as the interface gives it, or `fallback` when it has none.
std::string QVNodeDisplayName(SdkPort& port, void* node, const std::string& fallback);
bool QVNodeIsOnline(SdkPort& port, void* node);
int QVNodeType(SdkPort& port, void* node);

// The "[online/total]" text of a recorder or a group ("" for others or when
// the count fails). A group counts each recorder directly in it once, as
// the recorder's channels would otherwise be counted one by one.
std::string GetNodeGroupStatistics(SdkPort& port, void* node);
