/*
 * Mirrors one SDK tree node. Setting a handle takes the delegate's tree if the node has none,
 * sorts the node's children in the SDK tree, reads its name and rebuilds both child lists. Each
 * child node is built by setting its handle in the same way, so the whole subtree below is
 * mirrored. Groups and everything else end up in separate lists.
 */
#include "app/shell/qv_obj_node.h"

#include "app/shell/qv_app_delegate.h"

void QVObjNode::setNodeHandel(void* node) {
  mynode_ = node;
  if (!node) return;
  if (!tree_)
    if (auto d = QVAppDelegate::sharedAppDelegate()) tree_ = d->treeRef();
  if (!tree_) return;
  SdkPort& p = tree_->port();
  p.tree_sort(tree_->handle(), node, 0);
  char* name = nullptr;
  nodeName_ = (p.node_get_name(node, &name) == 0 && name) ? name : "root";
  GetNodeSubGroupsOrDevices();
}

void QVObjNode::GetNodeSubGroupsOrDevices() {
  subGroups_.clear();
  devices_.clear();
  if (!mynode_ || !tree_) return;
  SdkPort& p = tree_->port();
  int count = 0;
  if (p.node_get_children_count(mynode_, &count) != 0) return;
  for (int i = 0; i < count; ++i) {
    void* child = nullptr;
    // A child whose handle cannot be read is skipped, and the remaining children are still read.
    if (p.node_get_child_at(mynode_, i, &child) != 0 || !child) continue;
    int type = 0;
    p.node_get_type(child, &type);
    auto n = std::make_shared<QVObjNode>(tree_);
    n->setNodeHandel(child);
    (type == kNodeGroup ? subGroups_ : devices_).push_back(std::move(n));
  }
}
