// Tables and their cells. A table asks its data source for the rows that
// fit in its height, and only when it is rendered (the screen text, the
// harness looking for a row, or cellForRowAtIndexPath); cells that scroll
// out or are reloaded go to the reuse pool.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/controls.h"
#include "platform/ui/reuse_pool.h"

struct NSIndexPath {
  int64_t section = 0;
  int64_t row = 0;
  static NSIndexPath indexPathForRow(int64_t row, int64_t section) { return {section, row}; }
  bool operator==(const NSIndexPath&) const = default;
};

class UITableView;
class UITableViewCell;

enum UITableViewCellEditingStyle {
  UITableViewCellEditingStyleNone = 0,
  UITableViewCellEditingStyleDelete = 1
};

struct UITableViewDataSource {
  virtual ~UITableViewDataSource() = default;
  virtual int64_t numberOfSectionsInTableView(UITableView&) { return 1; }
  virtual int64_t numberOfRowsInSection(UITableView&, int64_t section) = 0;
  virtual std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView&, NSIndexPath) = 0;
  // The user confirmed the row's editing action (a swipe, then Delete).
  virtual void commitEditingStyle(UITableView&, UITableViewCellEditingStyle, NSIndexPath) {}
  // A title shown above the section's rows; "" for none.
  virtual std::string titleForHeaderInSection(UITableView&, int64_t) { return {}; }
};

struct UITableViewDelegate {
  virtual ~UITableViewDelegate() = default;
  // Negative: the table's rowHeight.
  virtual double heightForRowAtIndexPath(UITableView&, NSIndexPath) { return -1; }
  virtual void didSelectRowAtIndexPath(UITableView&, NSIndexPath) {}
  // What a swipe on the row offers.
  virtual UITableViewCellEditingStyle editingStyleForRowAtIndexPath(UITableView&, NSIndexPath) {
    return UITableViewCellEditingStyleNone;
  }
};

enum UITableViewCellStyle { UITableViewCellStyleDefault = 0, UITableViewCellStyleSubtitle = 3 };
enum UITableViewCellSeparatorStyle {
  UITableViewCellSeparatorStyleNone = 0,
  UITableViewCellSeparatorStyleSingleLine = 1
};
enum UITableViewCellSelectionStyle {
  UITableViewCellSelectionStyleNone = 0,
  UITableViewCellSelectionStyleBlue = 1,
  UITableViewCellSelectionStyleGray = 2
};
enum UITableViewCellAccessoryType {
  UITableViewCellAccessoryNone = 0,
  UITableViewCellAccessoryDisclosureIndicator = 1,
  UITableViewCellAccessoryCheckmark = 3
};

class UITableViewCell : public UIView {
 public:
  UITableViewCell(UITableViewCellStyle style, std::string reuseIdentifier)
      : style_(style), reuse_(std::move(reuseIdentifier)) {}
  const std::string& reuseIdentifier() const { return reuse_; }
  // Made on first use.
  std::shared_ptr<UIView> contentView();
  std::shared_ptr<UILabel> textLabel();
  // The picture at the row's start; made on first use.
  std::shared_ptr<UIImageView> imageView();
  // The subtitle style's second line; none in other styles.
  std::shared_ptr<UILabel> detailTextLabel();

  UITableViewCellSelectionStyle selectionStyle() const { return selection_; }
  void setSelectionStyle(UITableViewCellSelectionStyle s) { selection_ = s; }
  UITableViewCellAccessoryType accessoryType() const { return accessory_; }
  void setAccessoryType(UITableViewCellAccessoryType a) { accessory_ = a; }
  int64_t indentationLevel() const { return indentation_; }
  void setIndentationLevel(int64_t l) { indentation_ = l; }
  std::shared_ptr<UIView> selectedBackgroundView() const { return selected_background_; }
  void setSelectedBackgroundView(std::shared_ptr<UIView> v) { selected_background_ = std::move(v); }

  std::string kind() const override { return "cell"; }
  // A check mark shows as "checked".
  std::string screenDetails() const override;

 private:
  UITableViewCellStyle style_;
  std::string reuse_;
  std::shared_ptr<UIView> content_;
  std::shared_ptr<UILabel> text_label_;
  std::shared_ptr<UIImageView> image_view_;
  std::shared_ptr<UILabel> detail_label_;
  UITableViewCellSelectionStyle selection_ = UITableViewCellSelectionStyleBlue;
  UITableViewCellAccessoryType accessory_ = UITableViewCellAccessoryNone;
  int64_t indentation_ = 0;
  std::shared_ptr<UIView> selected_background_;
};

class UITableView : public UIView {
 public:
  using UIView::UIView;
  void setDataSource(std::weak_ptr<UITableViewDataSource> d);
  void setDelegate(std::weak_ptr<UITableViewDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<UITableViewDataSource> dataSource() const { return data_source_.lock(); }
  std::shared_ptr<UITableViewDelegate> delegate() const { return delegate_.lock(); }
  double rowHeight() const { return row_height_; }
  void setRowHeight(double h) { row_height_ = h; }
  UITableViewCellSeparatorStyle separatorStyle() const { return separator_; }
  void setSeparatorStyle(UITableViewCellSeparatorStyle s) { separator_ = s; }
  UIColor separatorColor() const { return separator_color_; }
  void setSeparatorColor(UIColor c) { separator_color_ = c; }
  bool showsVerticalScrollIndicator() const { return shows_vertical_indicator_; }
  void setShowsVerticalScrollIndicator(bool s) { shows_vertical_indicator_ = s; }
  // A view above the first row; the rows start below it.
  std::shared_ptr<UIView> tableHeaderView() const { return header_; }
  void setTableHeaderView(std::shared_ptr<UIView> v);

  // Forgets the rendered rows; they are asked for again when next rendered.
  void reloadData();
  std::shared_ptr<UITableViewCell> dequeueReusableCellWithIdentifier(const std::string& id);
  // Renders the rows that fit when the table changed since the last time.
  void layoutIfNeeded();
  // The rendered cell of the row (none when it does not fit).
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(NSIndexPath path);
  std::vector<std::pair<NSIndexPath, std::shared_ptr<UITableViewCell>>> visibleRows();
  std::optional<NSIndexPath> indexPathForSelectedRow() const { return selected_; }
  void deselectRowAtIndexPath(NSIndexPath path, bool animated);
  // A touch on a rendered row: selects it and tells the delegate. False
  // when the row is not rendered.
  bool touchRow(NSIndexPath path);
  // A swipe on a rendered row and a tap on the Delete it offers. False when
  // the row is not rendered or offers no deletion.
  bool deleteRow(NSIndexPath path);
  // The height of a section's title line.
  static constexpr double kSectionHeaderHeight = 28;
  // The rendered title label of the section (none when it has no title).
  std::shared_ptr<UILabel> headerViewForSection(int64_t section);

  std::string kind() const override { return "table"; }
  std::string screenDetails() const override;
  std::vector<std::shared_ptr<UIView>> screenSubviews() override;

 private:
  void renderRows();
  std::weak_ptr<UITableViewDataSource> data_source_;
  std::weak_ptr<UITableViewDelegate> delegate_;
  double row_height_ = 44;
  UITableViewCellSeparatorStyle separator_ = UITableViewCellSeparatorStyleSingleLine;
  UIColor separator_color_ = UIColor::grayColor();
  bool shows_vertical_indicator_ = true;
  std::shared_ptr<UIView> header_;
  bool dirty_ = true;
  double rendered_height_ = -1;
  int64_t total_rows_ = 0;
  std::vector<std::pair<NSIndexPath, std::shared_ptr<UITableViewCell>>> rendered_;
  ReusePool<UITableViewCell> reuse_;
  std::optional<NSIndexPath> selected_;
  std::vector<std::pair<int64_t, std::shared_ptr<UILabel>>> section_headers_;
};
