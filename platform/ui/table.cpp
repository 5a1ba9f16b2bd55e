/*
 * Lays out a table's rows on demand and builds cell subviews on first use. Data source changes,
 * reloads, header changes and height changes mark the table for re-rendering. Every lookup (cell,
 * visible rows, section header, screen subviews) calls layoutIfNeeded first. A render returns
 * every shown cell to the reuse pool under its identifier. It then asks the data source again for
 * sections, titles and rows, placing them top-down below the header until the table's height is
 * used up. The delegate is consulted for row heights, selection and whether a row can be deleted.
 */
#include "platform/ui/table.h"

#include "platform/core/thread.h"

std::shared_ptr<UIView> UITableViewCell::contentView() {
  if (!content_) {
    // The content view fills the cell's frame at the time of first use; later frame changes do not
    // resize it.
    content_ = std::make_shared<UIView>(CGRect{0, 0, frame().width, frame().height});
    addSubview(content_);
  }
  return content_;
}

std::shared_ptr<UILabel> UITableViewCell::textLabel() {
  if (!text_label_) {
    // The text label is inset 15 points on each side: a 320-wide cell gives a label 290 wide.
    text_label_ = std::make_shared<UILabel>(CGRect{15, 0, frame().width - 30, frame().height});
    contentView()->addSubview(text_label_);
  }
  return text_label_;
}

std::shared_ptr<UILabel> UITableViewCell::detailTextLabel() {
  // Only the subtitle style has a detail line, so other styles get null and keep a full-height
  // text label.
  if (style_ != UITableViewCellStyleSubtitle) return nullptr;
  if (!detail_label_) {
    // The text line takes the upper half, the detail line the lower.
    const CGRect f = frame();
    // A 44-high cell gets two 22-high lines. The text label is made first if needed and then
    // shrunk to the upper half.
    textLabel()->setFrame({15, 0, f.width - 30, f.height / 2});
    detail_label_ = std::make_shared<UILabel>(CGRect{15, f.height / 2, f.width - 30, f.height / 2});
    contentView()->addSubview(detail_label_);
  }
  return detail_label_;
}

std::shared_ptr<UIImageView> UITableViewCell::imageView() {
  if (!image_view_) {
    // The image is a square whose side is the cell's height.
    image_view_ = std::make_shared<UIImageView>(CGRect{15, 0, frame().height, frame().height});
    contentView()->addSubview(image_view_);
  }
  return image_view_;
}

void UITableView::setTableHeaderView(std::shared_ptr<UIView> v) {
  NSAssertMainThread("UITableView");
  // The old header leaves the table before the new one is added; the new one is stretched to the
  // table's width but keeps its height.
  if (header_) header_->removeFromSuperview();
  header_ = std::move(v);
  if (header_) {
    CGRect f = header_->frame();
    header_->setFrame({0, 0, frame().width, f.height});
    addSubview(header_);
  }
  dirty_ = true;
}

void UITableView::deselectRowAtIndexPath(NSIndexPath path, bool) {
  NSAssertMainThread("UITableView");
  // Clears the selection only when it is this exact row; deselecting any other row does nothing.
  if (selected_ == path) selected_.reset();
}

void UITableView::setDataSource(std::weak_ptr<UITableViewDataSource> d) {
  data_source_ = std::move(d);
  dirty_ = true;
}

void UITableView::reloadData() {
  NSAssertMainThread("UITableView");
  dirty_ = true;
}

std::shared_ptr<UITableViewCell> UITableView::dequeueReusableCellWithIdentifier(
    const std::string& id) {
  return takeReusable(reuse_, id);
}

void UITableView::layoutIfNeeded() {
  NSAssertMainThread("UITableView");
  // A change of height also re-renders, since the set of rows that fit depends on it.
  if (dirty_ || rendered_height_ != bounds().height) renderRows();
}

void UITableView::renderRows() {
  for (auto& [path, cell] : rendered_) {
    cell->removeFromSuperview();
    // Each shown cell goes back to the pool under its identifier, so the data source can take it
    // again via dequeueReusableCellWithIdentifier.
    reuse_[cell->reuseIdentifier()].push_back(cell);
  }
  rendered_.clear();
  for (auto& [section, label] : section_headers_) label->removeFromSuperview();
  section_headers_.clear();
  dirty_ = false;
  rendered_height_ = bounds().height;
  total_rows_ = 0;
  auto source = dataSource();
  if (!source) return;
  auto del = delegate();
  const int64_t sections = source->numberOfSectionsInTableView(*this);
  // Rows start below the table header, if there is one.
  double y = header_ ? header_->frame().height : 0;
  for (int64_t s = 0; s < sections; ++s) {
    const int64_t rows = source->numberOfRowsInSection(*this, s);
    // The total counts every row of every section, shown or not; negative counts add nothing.
    total_rows_ += rows > 0 ? rows : 0;
    const std::string title = source->titleForHeaderInSection(*this, s);
    // A section title is shown only if it starts within the height, and it pushes the rows down 28
    // points.
    if (!title.empty() && y < rendered_height_) {
      auto label = std::make_shared<UILabel>(CGRect{0, y, frame().width, kSectionHeaderHeight});
      label->setText(title);
      addSubview(label);
      section_headers_.emplace_back(s, label);
      y += kSectionHeaderHeight;
    }
    for (int64_t r = 0; r < rows; ++r) {
      // Only rows that start inside the table's height are rendered.
      if (y >= rendered_height_) continue;
      const NSIndexPath path{s, r};
      double h = del ? del->heightForRowAtIndexPath(*this, path) : -1;
      // A delegate returning a negative height, or no delegate, gives the table's rowHeight.
      if (h < 0) h = row_height_;
      auto cell = source->cellForRowAtIndexPath(*this, path);
      // A null cell is not shown, but its height is still added so the next row keeps its place.
      if (cell) {
        cell->setFrame({0, y, frame().width, h});
        addSubview(cell);
        rendered_.emplace_back(path, cell);
      }
      y += h;
    }
  }
}

std::shared_ptr<UITableViewCell> UITableView::cellForRowAtIndexPath(NSIndexPath path) {
  layoutIfNeeded();
  for (auto& [p, cell] : rendered_)
    if (p == path) return cell;
  return nullptr;
}

std::vector<std::pair<NSIndexPath, std::shared_ptr<UITableViewCell>>> UITableView::visibleRows() {
  layoutIfNeeded();
  return rendered_;
}

bool UITableView::touchRow(NSIndexPath path) {
  if (!cellForRowAtIndexPath(path)) return false;
  selected_ = path;
  // Holds the table while the delegate runs, so a callback that drops other references to it does
  // not end its life mid-call.
  auto keep = shared_from_this();
  if (auto d = delegate()) d->didSelectRowAtIndexPath(*this, path);
  return true;
}

std::string UITableViewCell::screenDetails() const {
  return accessory_ == UITableViewCellAccessoryCheckmark ? "checked" : "";
}

bool UITableView::deleteRow(NSIndexPath path) {
  if (!cellForRowAtIndexPath(path)) return false;
  auto keep = shared_from_this();
  auto d = delegate();
  // The delete goes ahead only if the delegate offers Delete. The data source then commits it; the
  // table is not marked for re-rendering here.
  if (!d || d->editingStyleForRowAtIndexPath(*this, path) != UITableViewCellEditingStyleDelete)
    return false;
  if (auto s = dataSource()) s->commitEditingStyle(*this, UITableViewCellEditingStyleDelete, path);
  return true;
}

std::string UITableView::screenDetails() const {
  // Reports the total from the last render without rendering again, e.g. "1 row" or "3 rows".
  return std::to_string(total_rows_) + (total_rows_ == 1 ? " row" : " rows");
}

std::vector<std::shared_ptr<UIView>> UITableView::screenSubviews() {
  // Renders first, so the current cells and section titles are among the subviews returned.
  layoutIfNeeded();
  return subviews();
}

std::shared_ptr<UILabel> UITableView::headerViewForSection(int64_t section) {
  layoutIfNeeded();
  for (auto& [s, label] : section_headers_)
    if (s == section) return label;
  return nullptr;
}
