// The app's mirror of one node of the SDK's device tree: its handle, depth,
// name and, mirrored recursively, its child groups and other children. A
// node shares ownership of its tree, so the tree outlives every node that
// points into it.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/sdk_port.h"

class QVObjNode;
using QVObjNodeList = std::vector<std::shared_ptr<QVObjNode>>;

class QVObjNode {
 public:
  // A node of the delegate's current tree (taken when the handle is set).
  QVObjNode() = default;
  explicit QVObjNode(TreeRef tree) : tree_(std::move(tree)) {}

  // Null only clears the handle (the lists stay). Otherwise the node's
  // children are sorted in the tree, its name is read ("root" when it has
  // none) and its subtree is mirrored.
  void setNodeHandel(void* node);
  void GetNodeSubGroupsOrDevices();

  void* getNodeHandel() const { return mynode_; }
  void setNodeLevel(int32_t level) { mylevel_ = level; }
  int32_t getNodeLeve() const { return mylevel_; }
  const std::string& nodeName() const { return nodeName_; }
  void setNodeName(std::string name) { nodeName_ = std::move(name); }
  const QVObjNodeList& SubGroups() const { return subGroups_; }
  void setSubGroups(QVObjNodeList l) { subGroups_ = std::move(l); }
  const QVObjNodeList& Devices() const { return devices_; }
  void setDevices(QVObjNodeList l) { devices_ = std::move(l); }
  const TreeRef& tree() const { return tree_; }

 private:
  TreeRef tree_;
  void* mynode_ = nullptr;
  int32_t mylevel_ = 0;
  std::string nodeName_;
  QVObjNodeList subGroups_;
  QVObjNodeList devices_;
};
