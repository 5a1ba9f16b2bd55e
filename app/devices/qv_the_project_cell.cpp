#include "app/devices/qv_the_project_cell.h"

#include "platform/core/notification.h"
#include "platform/core/thread.h"

namespace {

const char* const kColouredBackgrounds[] = {
    "camera list_list_bg_unfold_darkgreen_nor.png", "camera list_list_bg_unfold_green_nor.png",
    "camera list_list_bg_unfold_red_nor.png", "camera list_list_bg_unfold_yellow_nor.png"};
constexpr int kColourCount = 4;
// Cells are drawn on the main thread only.
int colourCounter = 0;

std::shared_ptr<UIImage> nextColouredBackground() {
  auto image = UIImage::imageNamed(kColouredBackgrounds[colourCounter]);
  colourCounter = (colourCounter + 1) % kColourCount;
  return image;
}

}  // namespace

namespace platform_test {
void resetProjectCellColours() { colourCounter = 0; }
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
  devImageView->setHidden(true);
  const bool first = treeNode_ && treeNode_->nodeLevel() == 1;
  cellLabel->setFrame({first ? 41.0 : 65.0, 2, 205, 44});
  myiamgeView->setFrame({first ? 7.0 : 25.0, 13, 20, 20});
  imagepoint->setFrame({first ? 33.0 : 55.0, 11, 3, 25});
  const auto background = nextColouredBackground();
  if (!treeNode_ || !treeNode_->qvobjNode()) return;
  const auto& obj = *treeNode_->qvobjNode();
  SdkPort& port = portOf(obj);
  void* node = obj.getNodeHandel();
  const bool online = QVNodeIsOnline(port, node);
  switch (QVNodeType(port, node)) {
    case kNodeDevice:
      statistics->setHidden(true);
      myiamgeView->setImage(UIImage::imageNamed(online
                                                    ? "camera list_list_camera_icon_online.png"
                                                    : "camera list_list_camera_icon_offline.png"));
      cellBgImage->setImage(background);
      break;
    case kNodeMultiChannelDevice:
      statistics->setHidden(false);
      myiamgeView->setImage(UIImage::imageNamed(online
                                                    ? "camera list_list_server_icon_online.png"
                                                    : "camera list_list_server_icon_offline.png"));
      cellBgImage->setImage(background);
      break;
    case kNodeGroup:
      statistics->setHidden(false);
      myiamgeView->setImage(UIImage::imageNamed(treeNode_->isExpanded()
                                                    ? "camera list_list_folder_icon_unfold.png"
                                                    : "camera list_list_folder_icon_online.png"));
      cellBgImage->setImage(
          obj.getNodeLeve() == 1 ? UIImage::imageNamed("camera list_list_bg_nor.png") : background);
      break;
    default:
      break;
  }
}

void QVTheProjectCell::ExpandOrCloseList() {
  if (treeNode_) treeNode_->setIsExpanded(!treeNode_->isExpanded());
  NSNotificationCenter::defaultCenter().postNotificationName(
      kProjectTreeNodeExpandClicked, std::static_pointer_cast<UIView>(shared_from_this()));
}

void QVTheProjectCell::SelectListOrNot() {
  if (!treeNode_) return;
  treeNode_->setIsSelected(!treeNode_->isSelected());
  LanCheckButton->setSelected(treeNode_->isSelected());
}

void QVTheProjectCell::SetProjectCellExLan() {
  if (treeNode_) LanCheckButton->setSelected(treeNode_->isSelected());
}

void QVTheProjectCell::BtnWifiSetAction() {
  NSNotificationCenter::defaultCenter().postNotificationName(
      kProjectCellSetWifiClicked, std::static_pointer_cast<UIView>(shared_from_this()));
}
