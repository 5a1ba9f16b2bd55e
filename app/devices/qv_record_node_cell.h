// The row cell of the record device lists: the node's icon, name and online
// count on a background whose colour cycles with every drawing (a counter of
// its own, apart from the device tab's cells).
#pragma once
#include <memory>
#include <string>

#include "app/devices/qv_tree_view_node.h"
#include "platform/ui/table.h"

constexpr const char* kRecordNodeCellReuseId = "QVRecordNodeCell";
constexpr const char* kRecordTreeNodeExpandClicked = "RecordTreeNodeExpandClicked";

class QVRecordNodeCell : public UITableViewCell {
 public:
  QVRecordNodeCell();

  const std::shared_ptr<QVTreeViewNode>& treeNode() const { return treeNode_; }
  void setTreeNode(std::shared_ptr<QVTreeViewNode> n) { treeNode_ = std::move(n); }

  // Lays the row out for its node (runs on every drawing).
  void setProjectCell();
  // Folds or unfolds the row's group and tells the page, the cell as object.
  void expandOrCloseList();

  std::shared_ptr<UIImageView> cellBgImageView, typeImageView, imagePointView;
  std::shared_ptr<UILabel> cellLabel, statisticsLabel;

 private:
  std::shared_ptr<QVTreeViewNode> treeNode_;
};

namespace platform_test {
void resetRecordNodeCellColours();
}  // namespace platform_test
