/*
 * Builds the patrol tab's two cells in code, giving each subview the outlet name it would carry in
 * an interface file. QVShopPatrolOptionCell::cell lays out an image, a name and a right-aligned
 * label in a 320 by 44 frame. A QVPatrolItemCell holds a name, a bar image and a count; setImage
 * later widens the bar and moves the count to follow it.
 */
#include "app/patrol/qv_patrol_cells.h"

namespace {
constexpr double kOptionWidth = 320;
constexpr double kOptionHeight = 44;
constexpr double kRowHeight = 44;
constexpr double kBarX = 100;
// The bar is 20 high from y 12, so it sits centred in the 44-point row, starting 100 in.
constexpr double kBarY = 12;
constexpr double kBarHeight = 20;
constexpr double kCountWidth = 60;
}  // namespace

std::shared_ptr<QVShopPatrolOptionCell> QVShopPatrolOptionCell::cell() {
  auto c = std::make_shared<QVShopPatrolOptionCell>(CGRect{0, 0, kOptionWidth, kOptionHeight});
  c->setReuseIdentifier(kPatrolOptionCellId);
  auto content = c->contentView();
  c->image = std::make_shared<UIImageView>(CGRect{10, 7, 30, 30});
  c->image->setOutletName("image");
  c->optionName = std::make_shared<UILabel>(CGRect{50, 0, 120, kOptionHeight});
  c->optionName->setOutletName("optionName");
  c->configLabel = std::make_shared<UILabel>(CGRect{170, 0, 140, kOptionHeight});
  c->configLabel->setOutletName("configLabel");
  c->configLabel->setTextAlignment(NSTextAlignmentRight);
  content->addSubview(c->image);
  content->addSubview(c->optionName);
  content->addSubview(c->configLabel);
  return c;
}

QVPatrolItemCell::QVPatrolItemCell()
    : UITableViewCell(UITableViewCellStyleDefault, kPatrolItemCellId) {
  setFrame({0, 0, kOptionWidth, kRowHeight});
  auto content = contentView();
  // The name ends at x 95, five points before the bar.
  patrolItemName = std::make_shared<UILabel>(CGRect{15, 0, kBarX - 20, kRowHeight});
  patrolItemName->setOutletName("patrolItemName");
  // The bar starts with no width; only setImage gives it one.
  patrolItemImage = std::make_shared<UIImageView>(CGRect{kBarX, kBarY, 0, kBarHeight});
  patrolItemImage->setOutletName("patrolItemImage");
  patrolItemNumber = std::make_shared<UILabel>(CGRect{kBarX, 0, kCountWidth, kRowHeight});
  patrolItemNumber->setOutletName("patrolItemNumber");
  content->addSubview(patrolItemName);
  content->addSubview(patrolItemImage);
  content->addSubview(patrolItemNumber);
}

void QVPatrolItemCell::setImage(const std::shared_ptr<UIImage>& picture, int64_t length,
                                int64_t maxLength) {
  if (picture)
    patrolItemImage->setImage(picture->resizableImageWithCapInsets(
        {0, kPatrolBarLeftCap, 0, kPatrolBarRightCap}, UIImageResizingModeTile));
  // Counts come from the platform: the product is taken wide so that no
  // count can overflow it.
  const __int128 scaled =
      maxLength == 0 ? 0 : static_cast<__int128>(kPatrolBarSpan) * length / maxLength;
  CGRect bar = patrolItemImage->frame();
  // The division truncates: length 3 of maxLength 12 gives 180*3/12 = 45, so the bar is 45+15+8 =
  // 68 wide and the count lands at 100+68+5 = 173. A maxLength of 0 leaves only the 23 points of
  // caps.
  bar.width = static_cast<double>(scaled) + kPatrolBarLeftCap + kPatrolBarRightCap;
  patrolItemImage->setFrame(bar);
  CGRect count = patrolItemNumber->frame();
  count.x = bar.x + bar.width + kPatrolCountGap;
  patrolItemNumber->setFrame(count);
}
