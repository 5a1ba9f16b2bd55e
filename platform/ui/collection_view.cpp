/*
 * Renders cells lazily: the setters and reloadData only mark the view dirty, and layoutIfNeeded
 * re-renders when it is dirty. A render returns the old cells to a reuse pool keyed by identifier,
 * then asks the data source for a cell for each item whose row starts inside the height. A cell's
 * tap reaches its owner's touchItem, which keeps a single selection and tells the delegate.
 */
#include "platform/ui/collection_view.h"

#include <algorithm>

#include "platform/core/thread.h"

std::shared_ptr<UIView> UICollectionViewCell::contentView() {
  if (!content_) {
    // Takes the cell's size at first use; later resizes of the cell do not reach it.
    content_ = std::make_shared<UIView>(CGRect{0, 0, frame().width, frame().height});
    addSubview(content_);
  }
  return content_;
}

void UICollectionViewCell::setBackgroundView(std::shared_ptr<UIView> v) {
  NSAssertMainThread("UICollectionViewCell");
  if (background_) background_->removeFromSuperview();
  background_ = std::move(v);
  if (background_) {
    background_->setFrame({0, 0, frame().width, frame().height});
    // Inserted at index 0, so it sits behind the content view and everything else.
    insertSubview(background_, 0);
  }
}

void UICollectionViewCell::userTap() {
  // A cell whose collection is gone ignores taps.
  if (auto c = owner_.lock()) c->touchItem(path_);
}

void UICollectionView::setDataSource(std::weak_ptr<UICollectionViewDataSource> d) {
  data_source_ = std::move(d);
  dirty_ = true;
}

void UICollectionView::setItemSize(CGSize s) {
  item_size_ = s;
  dirty_ = true;
}

void UICollectionView::setUserInteractionEnabled(bool e) {
  NSAssertMainThread("UICollectionView");
  interaction_ = e;
  // Only rendered cells are updated here; cells rendered later take the flag in renderItems.
  for (auto& [path, cell] : rendered_) cell->setEnabled(e);
}

void UICollectionView::reloadData() {
  NSAssertMainThread("UICollectionView");
  dirty_ = true;
}

std::shared_ptr<UICollectionViewCell> UICollectionView::dequeueReusableCellWithReuseIdentifier(
    const std::string& id) {
  return takeReusable(reuse_, id);
}

void UICollectionView::layoutIfNeeded() {
  NSAssertMainThread("UICollectionView");
  if (dirty_) renderItems();
}

void UICollectionView::renderItems() {
  // Every old cell goes back into the pool before the data source is asked again, so
  // cellForItemAtIndexPath can dequeue them.
  for (auto& [path, cell] : rendered_) {
    cell->removeFromSuperview();
    reuse_[cell->reuseIdentifier()].push_back(cell);
  }
  rendered_.clear();
  dirty_ = false;
  total_items_ = 0;
  auto source = dataSource();
  if (!source) return;
  // Non-positive sizes fall back to 1, which keeps the division for per_row finite.
  const double w = item_size_.width > 0 ? item_size_.width : 1;
  const double h = item_size_.height > 0 ? item_size_.height : 1;
  // A width of 320 with 50-wide items gives 6 per row; a view narrower than one item still gets 1.
  const auto per_row = std::max<int64_t>(1, static_cast<int64_t>(frame().width / w));
  auto self = std::static_pointer_cast<UICollectionView>(shared_from_this());
  // Slots continue across sections, so a new section does not start a new row.
  int64_t slot = 0;
  const int64_t sections = source->numberOfSectionsInCollectionView(*this);
  for (int64_t s = 0; s < sections; ++s) {
    const int64_t items = source->numberOfItemsInSection(*this, s);
    // Every item is counted, rendered or not; a negative count adds nothing.
    total_items_ += items > 0 ? items : 0;
    for (int64_t i = 0; i < items; ++i, ++slot) {
      const double x = static_cast<double>(slot % per_row) * w;
      const double y = static_cast<double>(slot / per_row) * h;
      // Only items that start inside the collection's height are rendered.
      if (y >= bounds().height) continue;
      const NSIndexPath path{s, i};
      auto cell = source->cellForItemAtIndexPath(*this, path);
      // An item without a cell is not rendered, so touchItem refuses it.
      if (!cell) continue;
      cell->setFrame({x, y, w, h});
      cell->owner_ = self;
      cell->path_ = path;
      cell->setEnabled(interaction_);
      // The selection survives a re-render.
      cell->setSelected(selected_ == path);
      addSubview(cell);
      rendered_.emplace_back(path, cell);
    }
  }
}

std::shared_ptr<UICollectionViewCell> UICollectionView::cellForItemAtIndexPath(NSIndexPath path) {
  layoutIfNeeded();
  for (auto& [p, cell] : rendered_)
    if (p == path) return cell;
  return nullptr;
}

std::vector<std::pair<NSIndexPath, std::shared_ptr<UICollectionViewCell>>>
UICollectionView::visibleItems() {
  layoutIfNeeded();
  return rendered_;
}

bool UICollectionView::touchItem(NSIndexPath path) {
  // cellForItemAtIndexPath lays out first, so a pending reload is rendered before the check.
  if (!interaction_ || !cellForItemAtIndexPath(path)) return false;
  auto keep = shared_from_this();
  auto d = delegate();
  // Touching the already selected item sends no deselect, only another select.
  if (selected_ && *selected_ != path) {
    const NSIndexPath old = *selected_;
    selected_.reset();
    if (auto c = cellForItemAtIndexPath(old)) c->setSelected(false);
    if (d) d->didDeselectItemAtIndexPath(*this, old);
  }
  selected_ = path;
  if (auto c = cellForItemAtIndexPath(path)) c->setSelected(true);
  if (d) d->didSelectItemAtIndexPath(*this, path);
  return true;
}

std::string UICollectionView::screenDetails() const {
  // For example, "1 item" or "3 items disabled".
  return std::to_string(total_items_) + (total_items_ == 1 ? " item" : " items") +
         (interaction_ ? "" : " disabled");
}

std::vector<std::shared_ptr<UIView>> UICollectionView::screenSubviews() {
  // Lays out first so the screen listing sees the current cells.
  layoutIfNeeded();
  return subviews();
}
