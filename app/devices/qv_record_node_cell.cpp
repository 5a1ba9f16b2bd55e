#include "app/devices/qv_record_node_cell.h"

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
void resetRecordNodeCellColours() { colourCounter = 0; }
}  // namespace platform_test

QVRecordNodeCell::QVRecordNodeCell()
    : UITableViewCell(UITableViewCellStyleDefault, kRecordNodeCellReuseId) {
  setFrame({0, 0, 320, kDeviceRowHeight});
  auto content = contentView();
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
  NSAssertMainThread("QVRecordNodeCell");
  const bool first = treeNode_ && treeNode_->nodeLevel() == 1;
  cellLabel->setFrame({first ? 41.0 : 65.0, 2, 205, 44});
  typeImageView->setFrame({first ? 7.0 : 25.0, 13, 20, 20});
  imagePointView->setFrame({first ? 33.0 : 55.0, 11, 3, 25});
  const auto background = nextColouredBackground();
  if (!treeNode_ || !treeNode_->qvobjNode()) return;
  const auto& obj = *treeNode_->qvobjNode();
  SdkPort& port = portOf(obj);
  void* node = obj.getNodeHandel();
  const bool online = QVNodeIsOnline(port, node);
  switch (QVNodeType(port, node)) {
    case kNodeDevice:
      statisticsLabel->setHidden(true);
      typeImageView->setImage(
          UIImage::imageNamed(online ? "camera list_list_camera_icon_online.png"
                                     : "camera list_list_camera_icon_offline.png"));
      cellBgImageView->setImage(background);
      break;
    case kNodeMultiChannelDevice:
      statisticsLabel->setHidden(false);
      typeImageView->setImage(
          UIImage::imageNamed(online ? "camera list_list_server_icon_online.png"
                                     : "camera list_list_server_icon_offline.png"));
      cellBgImageView->setImage(background);
      break;
    case kNodeGroup:
      statisticsLabel->setHidden(false);
      typeImageView->setImage(UIImage::imageNamed(treeNode_->isExpanded()
                                                      ? "camera list_list_folder_icon_unfold.png"
                                                      : "camera list_list_folder_icon_online.png"));
      cellBgImageView->setImage(
          obj.getNodeLeve() == 1 ? UIImage::imageNamed("camera list_list_bg_nor.png") : background);
      break;
    default:
      break;
  }
}

void QVRecordNodeCell::expandOrCloseList() {
  if (!treeNode_) return;
  treeNode_->setIsExpanded(!treeNode_->isExpanded());
  NSNotificationCenter::defaultCenter().postNotificationName(
      kRecordTreeNodeExpandClicked, std::any(static_cast<QVRecordNodeCell*>(this)));
}
