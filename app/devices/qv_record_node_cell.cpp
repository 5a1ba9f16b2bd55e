/*
 * Builds the record list's row cell from five fixed subviews and dresses them for the node
 * currently held, using a colour counter of its own. Tapping through `expandOrCloseList` flips the
 * node's expanded flag and posts the record expand notification. The record list page reacts to
 * that notification by rebuilding its visible rows.
 */
#include "app/devices/qv_record_node_cell.h"

#include "app/devices/qv_the_project_cell.h"
#include "platform/core/notification.h"
#include "platform/core/thread.h"

namespace {
// The record list's own colour turn, apart from the device lists'.
QVRowColours recordColours;
}  // namespace

namespace platform_test {
// Restarts the colour sequence so that tests see the same colours from the first row.
void resetRecordNodeCellColours() { recordColours.reset(); }
}  // namespace platform_test

QVRecordNodeCell::QVRecordNodeCell()
    : UITableViewCell(UITableViewCellStyleDefault, kRecordNodeCellReuseId) {
  setFrame({0, 0, 320, kDeviceRowHeight});
  auto content = contentView();
  // Names the outlet and returns the view with its own type, so each field keeps its concrete
  // pointer.
  auto make = [&](auto view, const char* name) {
    view->setOutletName(name);
    content->addSubview(view);
    return view;
  };
  cellBgImageView =
      make(std::make_shared<UIImageView>(CGRect{0, 0, 320, kDeviceRowHeight}), "cellBgImageView");
  typeImageView = make(std::make_shared<UIImageView>(CGRect{7, 13, 20, 20}), "typeImageView");
  imagePointView = make(std::make_shared<UIImageView>(CGRect{33, 11, 3, 25}), "imagePointView");
  cellLabel = make(std::make_shared<UILabel>(CGRect{41, 2, 205, 44}), "cellLabel");
  statisticsLabel = make(std::make_shared<UILabel>(CGRect{250, 2, 65, 44}), "statisticsLabel");
}

void QVRecordNodeCell::setProjectCell() {
  // `recordColours` is shared state with no lock, so dressing must stay on the main thread.
  NSAssertMainThread("QVRecordNodeCell");
  dressTreeRow({*cellBgImageView, *typeImageView, *imagePointView, *cellLabel, *statisticsLabel},
               treeNode_.get(), recordColours);
}

void QVRecordNodeCell::expandOrCloseList() {
  // Without a node, nothing is flipped and nothing is posted.
  if (!treeNode_) return;
  treeNode_->setIsExpanded(!treeNode_->isExpanded());
  // The cell pointer travels as the object, but the record list page ignores it and rebuilds from
  // its stored nodes.
  NSNotificationCenter::defaultCenter().postNotificationName(
      kRecordTreeNodeExpandClicked, std::any(static_cast<QVRecordNodeCell*>(this)));
}
