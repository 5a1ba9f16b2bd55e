/*
 * Builds the patrol item list's cell and header. The cell is a fixed 100 by 30 label whose
 * background picture shows ticked or plain. The header keeps its edit state in its view tag. The
 * button's handler passes the current tag to the delegate and then flips both the tag and the
 * button title.
 */
#include "app/patrol/qv_patrol_manage_views.h"

#include "platform/media/image.h"

namespace {
constexpr double kItemWidth = 100;
constexpr double kItemHeight = 30;
constexpr double kHeaderLabelWidth = 200;
constexpr double kEditButtonWidth = 60;
constexpr const char* kHeaderTitle = "巡查项管理";
constexpr const char* kEditTitle = "编辑";
constexpr const char* kCancelEditTitle = "取消";
const UIColor kEditColour = UIColor::colorWithRed(0.169, 0.494, 0.831, 1);
}  // namespace

QVShopRoundCell::QVShopRoundCell() : UICollectionViewCell(CGRect{0, 0, kItemWidth, kItemHeight}) {
  setReuseIdentifier(kShopRoundCellId);
  shopRoundItem = std::make_shared<UILabel>(CGRect{0, 0, kItemWidth, kItemHeight});
  shopRoundItem->setOutletName("shopRoundItem");
  shopRoundItem->setTextColor(UIColor::whiteColor());
  shopRoundItem->setTextAlignment(NSTextAlignmentCenter);
  contentView()->addSubview(shopRoundItem);
}

// Each call replaces the background view with a new image view. The cell's own isSelected field is
// neither read nor changed here.
void QVShopRoundCell::setTicked(bool ticked) {
  auto bg = std::make_shared<UIImageView>(CGRect{});
  bg->setImage(UIImage::imageNamed(ticked ? kPatrolItemTickedPicture : kPatrolItemNormalPicture));
  setBackgroundView(bg);
}

QVHeader::QVHeader(CGRect frame) : UIView(frame) { setTag(0); }

void QVHeader::drawRect() {
  // Clears earlier content first, so repeated calls don't stack a second strip and button.
  for (auto& v : subviews()) v->removeFromSuperview();
  const CGRect f = frame();
  auto white = std::make_shared<UIView>(CGRect{0, 0, f.width, f.height});
  white->setBackgroundColor(UIColor::whiteColor());
  auto label = std::make_shared<UILabel>(CGRect{0, 0, kHeaderLabelWidth, f.height});
  label->setText(kHeaderTitle);
  white->addSubview(label);
  editButton =
      std::make_shared<UIButton>(CGRect{f.width - kEditButtonWidth, 0, kEditButtonWidth, f.height});
  editButton->setOutletName("editButton");
  editButton->setTitle(kEditTitle, UIControlStateNormal);
  editButton->setTitleColor(kEditColour, UIControlStateNormal);
  // The weak handle stops the button's closure from keeping the header alive. shared_from_this
  // needs the header to be owned by a shared_ptr when this runs.
  std::weak_ptr<QVHeader> weak = std::static_pointer_cast<QVHeader>(shared_from_this());
  editButton->addTarget(
      [weak](UIControl&) {
        if (auto h = weak.lock()) h->ediPatrolItems();
      },
      UIControlEventTouchUpInside);
  white->addSubview(editButton);
  addSubview(white);
  // Rebuilding puts the state back to not editing, which matches the new button's edit title.
  setTag(0);
}

void QVHeader::ediPatrolItems() {
  // The delegate sees the tag before the toggle, so 0 means editing is starting and 1 means it is
  // ending.
  if (auto d = delegate_.lock()) d->editEventFromHeaderByTag(tag());
  const bool editing = tag() == 0;
  setTag(editing ? 1 : 0);
  if (editButton)
    editButton->setTitle(editing ? kCancelEditTitle : kEditTitle, UIControlStateNormal);
}
