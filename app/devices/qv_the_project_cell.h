// The table cell of a device-list row: icon, marker, name and online count,
// on a background whose colour cycles with every drawing.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/devices/qv_tree_view_node.h"
#include "platform/ui/table.h"

constexpr const char* kProjectCellReuseId = "QVtreeNodeCell";
constexpr const char* kProjectCellNib = "QVProjectCell";
constexpr const char* kProjectTreeNodeExpandClicked = "ProjectTreeNodeExpandClicked";
constexpr const char* kProjectCellSetWifiClicked = "ProjectCellSetWifiClicked";
// Every device-list row is this high.
constexpr double kDeviceRowHeight = 49;

// The unfolded rows' background colours, taken in turn. Each kind of list
// keeps its own turn; cells are drawn on the main thread only.
class QVRowColours {
 public:
  std::shared_ptr<UIImage> next();
  void reset() { at_ = 0; }

 private:
  int at_ = 0;
};

// The views of a tree row, as the device lists' and the record list's cells
// have them.
struct QVTreeRowViews {
  UIImageView& background;
  UIImageView& type;
  UIImageView& point;
  UILabel& label;
  UILabel& statistics;
};
// Places and dresses a tree row for its node; the colour turn moves on with
// every row drawn, whatever its node.
void dressTreeRow(const QVTreeRowViews& views, const QVTreeViewNode* treeNode,
                  QVRowColours& colours);

class QVTheProjectCell : public UITableViewCell {
 public:
  QVTheProjectCell();

  int64_t row() const { return row_; }
  void setRow(int64_t r) { row_ = r; }
  bool isExpanded() const { return isExpanded_; }
  void setIsExpanded(bool v) { isExpanded_ = v; }
  bool isSelected() const { return isSelected_; }
  void setIsSelected(bool v) { isSelected_ = v; }
  const std::shared_ptr<QVTreeViewNode>& treeNode() const { return treeNode_; }
  void setTreeNode(std::shared_ptr<QVTreeViewNode> n) { treeNode_ = std::move(n); }

  // Lays the row out for its node (the drawing).
  void drawRect() { SetProjectCell(); }
  void SetProjectCell();
  // Folds or unfolds the row's group and tells the page.
  void ExpandOrCloseList();
  void SelectListOrNot();
  void SetProjectCellExLan();
  void BtnWifiSetAction();

  std::shared_ptr<UIImageView> cellBgImage, myiamgeView, imagepoint, devImageView;
  std::shared_ptr<UILabel> cellLabel, statistics;
  std::shared_ptr<UIButton> LanCheckButton;

 private:
  int64_t row_ = 0;
  bool isExpanded_ = false, isSelected_ = false;
  std::shared_ptr<QVTreeViewNode> treeNode_;
};

namespace platform_test {
// The background counter shared by all cells starts again at 0.
void resetProjectCellColours();
}  // namespace platform_test
