// The cells of the patrol tab: an option of the option list, and a row of
// the count table with its coloured bar.
#pragma once
#include <cstdint>
#include <memory>

#include "platform/ui/collection_view.h"
#include "platform/ui/table.h"

constexpr const char* kPatrolItemCellId = "QVPatrolItemCell";
constexpr const char* kPatrolOptionCellId = "QVShopPatrolOptionCell";
// The bar: its longest stretch, and the caps drawn as they are.
constexpr int64_t kPatrolBarSpan = 180;
constexpr double kPatrolBarLeftCap = 15;
constexpr double kPatrolBarRightCap = 8;
// Gap between the bar's end and the count.
constexpr double kPatrolCountGap = 5;

class QVShopPatrolOptionCell : public UICollectionViewCell {
 public:
  using UICollectionViewCell::UICollectionViewCell;
  // A cell as its interface file lays it out.
  static std::shared_ptr<QVShopPatrolOptionCell> cell();

  std::shared_ptr<UIImageView> image;
  std::shared_ptr<UILabel> optionName;
  std::shared_ptr<UILabel> configLabel;
};

class QVPatrolItemCell : public UITableViewCell {
 public:
  QVPatrolItemCell();
  // Shows the picture as a bar whose length grows with the count against
  // the largest count, and puts the count just after it.
  void setImage(const std::shared_ptr<UIImage>& picture, int64_t length, int64_t maxLength);

  std::shared_ptr<UILabel> patrolItemName;
  std::shared_ptr<UIImageView> patrolItemImage;
  std::shared_ptr<UILabel> patrolItemNumber;
};
