/*
 * Builds a drop-down as a view holding a table, with this object as the table's data source and
 * delegate. showDropDown must run on an object already owned by a shared_ptr, since it calls
 * shared_from_this, and it grows the view from zero height under the button. Selecting a valid row
 * closes the list, sets the button's title and then notifies the weakly held delegate.
 */
#include "app/shell/qv_ui_drop_down.h"

std::shared_ptr<QVuiDropDown> QVuiDropDown::showDropDown(const std::shared_ptr<UIButton>& button,
                                                         double height,
                                                         std::vector<std::string> rows) {
  auto self = std::static_pointer_cast<QVuiDropDown>(shared_from_this());
  btnSender_ = button;
  const CGRect b = button ? button->frame() : CGRect{};
  // Placed just below the button at zero height: a button at {10, 40, 100, 30} opened with height
  // 120 ends at {10, 70, 100, 120}.
  setFrame({b.x, b.y + b.height, b.width, 0});
  list_ = std::move(rows);
  layer().cornerRadius = 8;
  layer().masksToBounds = false;
  layer().shadowOffset = {-5, 5};
  layer().shadowRadius = 3;
  layer().shadowOpacity = 0.5;
  table_ = std::make_shared<UITableView>(CGRect{0, 0, b.width, 0});
  table_->layer().cornerRadius = 3;
  table_->setBackgroundColor(UIColor::colorWithRed(0.239, 0.239, 0.239, 1));
  table_->setSeparatorStyle(UITableViewCellSeparatorStyleSingleLine);
  table_->setSeparatorColor(UIColor::grayColor());
  table_->setDataSource(self);
  table_->setDelegate(self);
  UIView::animateWithDuration(kDropDownAnimationSeconds, [&] {
    setFrame({b.x, b.y + b.height, b.width, height});
    table_->setFrame({0, 0, b.width, height});
  });
  // The list goes into the button's superview, so its frame is in that parent's coordinates; with
  // no button or no superview it is never added to the screen.
  if (button)
    if (auto parent = button->superview()) parent->addSubview(self);
  addSubview(table_);
  return self;
}

void QVuiDropDown::hideDropDown(const std::shared_ptr<UIButton>& button) {
  const CGRect b = button ? button->frame() : CGRect{};
  std::weak_ptr<UIView> weak = weak_from_this();
  UIView::animateWithDuration(
      kDropDownAnimationSeconds,
      [&] {
        setFrame({b.x, b.y + b.height, b.width, 0});
        if (table_) table_->setFrame({0, 0, b.width, 0});
      },
      // A closed list would otherwise stay behind, no height, under the
      // button for every time it was opened.
      [weak](bool) {
        if (auto self = weak.lock()) self->removeFromSuperview();
      });
}

void QVuiDropDown::myDelegate() {
  if (auto d = delegate_.lock()) d->QVuiDropDownDelegateMethod(*this);
}

int64_t QVuiDropDown::numberOfRowsInSection(UITableView&, int64_t) {
  return static_cast<int64_t>(list_.size());
}

std::shared_ptr<UITableViewCell> QVuiDropDown::cellForRowAtIndexPath(UITableView& table,
                                                                     NSIndexPath path) {
  auto cell = table.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) {
    cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "Cell");
    auto label = cell->textLabel();
    label->setFont(UIFont::systemFontOfSize(15));
    label->setTextAlignment(NSTextAlignmentCenter);
    label->setTextColor(UIColor::whiteColor());
    auto selected = std::make_shared<UIView>();
    selected->setBackgroundColor(UIColor::grayColor());
    cell->setSelectedBackgroundView(selected);
  }
  // A row outside the list, including a negative one that wraps to a huge size_t, gets empty text.
  const auto row = static_cast<size_t>(path.row);
  cell->textLabel()->setText(row < list_.size() ? list_[row] : std::string());
  return cell;
}

void QVuiDropDown::didSelectRowAtIndexPath(UITableView&, NSIndexPath path) {
  const auto row = static_cast<size_t>(path.row);
  if (row >= list_.size()) return;
  // Holds a strong reference so that hiding, which may remove the view from its parent, cannot end
  // this object before the title and delegate steps.
  auto keep = shared_from_this();
  hideDropDown(btnSender_);
  if (btnSender_) btnSender_->setTitle(list_[row], UIControlStateNormal);
  myDelegate();
}
