/*
 * Draws the rows of the device-list tree. The cell builds its subviews in code and, on each
 * drawing, hands them to dressTreeRow together with a colour turn shared by the whole file.
 * dressTreeRow places the views by node level, then picks the icon and background by node type and
 * online state. The expand and Wi-Fi actions post notifications with the cell as the object, while
 * the LAN selection toggles the node's flag and mirrors it on the check button.
 */
#include "app/devices/qv_the_project_cell.h"

#include "platform/core/notification.h"
#include "platform/core/thread.h"

namespace {
const char* const kColouredBackgrounds[] = {
    "camera list_list_bg_unfold_darkgreen_nor.png", "camera list_list_bg_unfold_green_nor.png",
    "camera list_list_bg_unfold_red_nor.png", "camera list_list_bg_unfold_yellow_nor.png"};
// This count must match the number of images above, or next() indexes past the array.
constexpr int kColourCount = 4;

// One turn shared by every project cell; tests restart it through platform_test.
QVRowColours projectColours;
}  // namespace

// Returns the current image, then advances the turn, wrapping from 3 back to 0.
std::shared_ptr<UIImage> QVRowColours::next() {
  auto image = UIImage::imageNamed(kColouredBackgrounds[at_]);
  at_ = (at_ + 1) % kColourCount;
  return image;
}

void dressTreeRow(const QVTreeRowViews& v, const QVTreeViewNode* treeNode, QVRowColours& colours) {
  // Level-1 rows sit at the left edge, and all other rows are indented; a null node counts as not
  // level 1 and gets the indented positions.
  const bool first = treeNode && treeNode->nodeLevel() == 1;
  v.label.setFrame({first ? 41.0 : 65.0, 2, 205, 44});
  v.type.setFrame({first ? 7.0 : 25.0, 13, 20, 20});
  v.point.setFrame({first ? 33.0 : 55.0, 11, 3, 25});
  // The turn advances before the early return, so rows without an object still use up a colour.
  const auto background = colours.next();
  if (!treeNode || !treeNode->qvobjNode()) return;
  const auto& obj = *treeNode->qvobjNode();
  SdkPort& port = portOf(obj);
  void* node = obj.getNodeHandel();
  const bool online = QVNodeIsOnline(port, node);
  switch (QVNodeType(port, node)) {
    case kNodeDevice:
      v.statistics.setHidden(true);
      v.type.setImage(UIImage::imageNamed(online ? "camera list_list_camera_icon_online.png"
                                                 : "camera list_list_camera_icon_offline.png"));
      v.background.setImage(background);
      break;
    case kNodeMultiChannelDevice:
      v.statistics.setHidden(false);
      v.type.setImage(UIImage::imageNamed(online ? "camera list_list_server_icon_online.png"
                                                 : "camera list_list_server_icon_offline.png"));
      v.background.setImage(background);
      break;
    case kNodeGroup:
      v.statistics.setHidden(false);
      v.type.setImage(UIImage::imageNamed(treeNode->isExpanded()
                                              ? "camera list_list_folder_icon_unfold.png"
                                              : "camera list_list_folder_icon_online.png"));
      // A level-1 group gets the plain background, while deeper groups take the colour drawn for
      // this row.
      v.background.setImage(
          obj.getNodeLeve() == 1 ? UIImage::imageNamed("camera list_list_bg_nor.png") : background);
      break;
    // For other node types, the icon and background stay as they were, including images left on a
    // reused cell.
    default:
      break;
  }
}

namespace platform_test {
void resetProjectCellColours() { projectColours.reset(); }
}  // namespace platform_test

QVTheProjectCell::QVTheProjectCell()
    : UITableViewCell(UITableViewCellStyleDefault, kProjectCellReuseId) {
  setFrame({0, 0, 320, kDeviceRowHeight});
  auto content = contentView();
  cellBgImage = std::make_shared<UIImageView>(CGRect{0, 0, 320, kDeviceRowHeight});
  cellBgImage->setOutletName("cellBgImage");
  myiamgeView = std::make_shared<UIImageView>(CGRect{7, 13, 20, 20});
  myiamgeView->setOutletName("myiamgeView");
  imagepoint = std::make_shared<UIImageView>(CGRect{33, 11, 3, 25});
  imagepoint->setOutletName("imagepoint");
  cellLabel = std::make_shared<UILabel>(CGRect{41, 2, 205, 44});
  cellLabel->setOutletName("cellLabel");
  statistics = std::make_shared<UILabel>(CGRect{250, 2, 65, 44});
  statistics->setOutletName("statistics");
  devImageView = std::make_shared<UIImageView>(CGRect{290, 13, 20, 20});
  devImageView->setOutletName("devImageView");
  LanCheckButton = UIButton::buttonWithType(UIButtonTypeCustom);
  LanCheckButton->setOutletName("LanCheckButton");
  LanCheckButton->setHidden(true);  // for the LAN page's layout
  for (auto v : std::initializer_list<std::shared_ptr<UIView>>{cellBgImage, myiamgeView, imagepoint,
                                                               cellLabel, statistics, devImageView,
                                                               LanCheckButton})
    content->addSubview(v);
}

void QVTheProjectCell::SetProjectCell() {
  NSAssertMainThread("QVTheProjectCell");
  // dressTreeRow does not receive this view, so it is hidden here on every drawing.
  devImageView->setHidden(true);
  dressTreeRow({*cellBgImage, *myiamgeView, *imagepoint, *cellLabel, *statistics}, treeNode_.get(),
               projectColours);
}

void QVTheProjectCell::ExpandOrCloseList() {
  if (treeNode_) treeNode_->setIsExpanded(!treeNode_->isExpanded());
  // The notification is posted even when there is no node, and then nothing was toggled.
  NSNotificationCenter::defaultCenter().postNotificationName(
      kProjectTreeNodeExpandClicked, std::static_pointer_cast<UIView>(shared_from_this()));
}

void QVTheProjectCell::SelectListOrNot() {
  if (!treeNode_) return;
  treeNode_->setIsSelected(!treeNode_->isSelected());
  // The check button follows the node's new state; the cell's own isSelected_ flag is left
  // untouched.
  LanCheckButton->setSelected(treeNode_->isSelected());
}

void QVTheProjectCell::SetProjectCellExLan() {
  if (treeNode_) LanCheckButton->setSelected(treeNode_->isSelected());
}

void QVTheProjectCell::BtnWifiSetAction() {
  NSNotificationCenter::defaultCenter().postNotificationName(
      kProjectCellSetWifiClicked, std::static_pointer_cast<UIView>(shared_from_this()));
}
