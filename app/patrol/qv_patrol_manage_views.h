// The views of the patrol item list: an item's cell and the list's header
// with its edit button.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "platform/ui/collection_view.h"
#include "platform/ui/controls.h"

constexpr const char* kShopRoundCellId = "QVShopRoundCell";
constexpr const char* kPatrolItemNormalPicture = "inspect_record_options_nor.png";
constexpr const char* kPatrolItemTickedPicture = "inspect_record_options_press.png";

// Item name to [selected, item id].
struct QVPatrolManageEntry {
  bool selected = false;
  std::string id;
  bool operator==(const QVPatrolManageEntry&) const = default;
};
using QVPatrolManageItems = std::map<std::string, QVPatrolManageEntry>;

// An item of the list.
class QVShopRoundCell : public UICollectionViewCell {
 public:
  QVShopRoundCell();
  // Shows the ticked or plain background.
  void setTicked(bool ticked);
  // The cell's own toggle, apart from the collection's selection.
  bool isSelected = false;
  std::shared_ptr<UILabel> shopRoundItem;
};

struct QVHeaderDelegate {
  virtual ~QVHeaderDelegate() = default;
  virtual void editEventFromHeaderByTag(int64_t tag) = 0;
};

// "巡查项管理" with an edit button that switches between editing (the
// view's tag 1) and not (tag 0).
class QVHeader : public UIView {
 public:
  explicit QVHeader(CGRect frame);
  // Builds the header's content.
  void drawRect();
  // The edit button: tells the delegate the tag before it toggles.
  void ediPatrolItems();
  void setDelegate(std::weak_ptr<QVHeaderDelegate> d) { delegate_ = std::move(d); }

  std::shared_ptr<UIButton> editButton;

 private:
  std::weak_ptr<QVHeaderDelegate> delegate_;
};
