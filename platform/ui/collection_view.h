// Collection views: items laid out in rows of cells of one size. A cell is
// a control, so a user's tap on it (or on a label inside it) selects its
// item; a collection that takes no taps leaves its cells disabled.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/table.h"

class UICollectionView;
class UICollectionViewCell;

struct UICollectionViewDataSource {
  virtual ~UICollectionViewDataSource() = default;
  virtual int64_t numberOfSectionsInCollectionView(UICollectionView&) { return 1; }
  virtual int64_t numberOfItemsInSection(UICollectionView&, int64_t section) = 0;
  virtual std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(UICollectionView&,
                                                                       NSIndexPath) = 0;
};

struct UICollectionViewDelegate {
  virtual ~UICollectionViewDelegate() = default;
  virtual void didSelectItemAtIndexPath(UICollectionView&, NSIndexPath) {}
  virtual void didDeselectItemAtIndexPath(UICollectionView&, NSIndexPath) {}
};

class UICollectionViewCell : public UIControl {
 public:
  using UIControl::UIControl;
  const std::string& reuseIdentifier() const { return reuse_; }
  void setReuseIdentifier(std::string id) { reuse_ = std::move(id); }
  // Made on first use, behind everything else of the cell.
  std::shared_ptr<UIView> contentView();
  std::shared_ptr<UIView> backgroundView() const { return background_; }
  void setBackgroundView(std::shared_ptr<UIView> v);
  // A user's tap selects the cell's item in its collection.
  void userTap() override;
  std::string kind() const override { return "cell"; }

 private:
  friend class UICollectionView;
  std::string reuse_;
  std::shared_ptr<UIView> content_;
  std::shared_ptr<UIView> background_;
  std::weak_ptr<UICollectionView> owner_;
  NSIndexPath path_;
};

class UICollectionView : public UIView {
 public:
  using UIView::UIView;
  void setDataSource(std::weak_ptr<UICollectionViewDataSource> d);
  void setDelegate(std::weak_ptr<UICollectionViewDelegate> d) { delegate_ = std::move(d); }
  std::shared_ptr<UICollectionViewDataSource> dataSource() const { return data_source_.lock(); }
  std::shared_ptr<UICollectionViewDelegate> delegate() const { return delegate_.lock(); }
  // Each item's size; items fill a row left to right, then the next row.
  CGSize itemSize() const { return item_size_; }
  void setItemSize(CGSize s);
  bool isUserInteractionEnabled() const { return interaction_; }
  void setUserInteractionEnabled(bool e);

  // Forgets the rendered items; they are asked for again when next rendered.
  void reloadData();
  std::shared_ptr<UICollectionViewCell> dequeueReusableCellWithReuseIdentifier(
      const std::string& id);
  void layoutIfNeeded();
  // The rendered cell of the item (none when it does not fit).
  std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(NSIndexPath path);
  std::vector<std::pair<NSIndexPath, std::shared_ptr<UICollectionViewCell>>> visibleItems();
  std::optional<NSIndexPath> indexPathForSelectedItem() const { return selected_; }
  // A touch on a rendered item: the item selected before is deselected,
  // then this one selected; the delegate hears of both. False when the item
  // is not rendered or the collection takes no taps.
  bool touchItem(NSIndexPath path);

  std::string kind() const override { return "collection"; }
  std::string screenDetails() const override;
  std::vector<std::shared_ptr<UIView>> screenSubviews() override;

 private:
  void renderItems();
  std::weak_ptr<UICollectionViewDataSource> data_source_;
  std::weak_ptr<UICollectionViewDelegate> delegate_;
  CGSize item_size_{50, 50};
  bool interaction_ = true;
  bool dirty_ = true;
  int64_t total_items_ = 0;
  std::vector<std::pair<NSIndexPath, std::shared_ptr<UICollectionViewCell>>> rendered_;
  ReusePool<UICollectionViewCell> reuse_;
  std::optional<NSIndexPath> selected_;
};
