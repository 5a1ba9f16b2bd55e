// Patrol pictures on the live page: for accounts with the patrol right, a
// picture of the live video is taken, patrol items are ticked and the
// record is saved to the platform with the picture as JPEG.
#include <algorithm>

#include "app/patrol/qv_patrol_manage_views.h"
#include "app/player/qv_player_view_controller.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "platform/core/runloop.h"
#include "platform/foundation/date_formatter.h"
#include "platform/ui/progress_overlay.h"

namespace {

constexpr const char* kShopRoundTitle = "巡店";
constexpr const char* kSaveTitle = "保存";
constexpr const char* kNoItemsText = "没有可选的巡查项";
constexpr const char* kChooseItemText = "请先选择巡查项";
constexpr const char* kSavedText = "保存成功。";
constexpr const char* kSaveFailedText = "保存失败，请重新尝试";
// The record went out and no answer came: the platform may hold it, and a
// second try could save it twice.
constexpr const char* kSaveUnknownText = "结果未知,记录可能已保存";
constexpr const char* kCreateTimePattern = "yyyy-MM-dd'T'HH:mm:ss";
constexpr const char* kTakeTransition = "snapshotCurlUp";
constexpr double kTakeCurlSeconds = 0.75;
// Small files: the platform keeps many of them.
constexpr double kPatrolJpegQuality = 0.1;
constexpr double kButtonWidth = 55, kButtonHeight = 40;
constexpr double kItemWidth = 100, kItemHeight = 30;
constexpr double kListHeight = 100;

void showMessage(const std::string& text) {
  if (auto app = QVAppDelegate::sharedAppDelegate()) app->ShowPostAlertMessage(text);
}

}  // namespace

// The item list's data source and delegate, handing on to the page.
class QVPlayerPatrolList : public UICollectionViewDataSource, public UICollectionViewDelegate {
 public:
  // Holds the page weakly. Once the page is gone, the list reports no items and returns blank
  // cells.
  explicit QVPlayerPatrolList(std::weak_ptr<QVPlayerViewController> page)
      : page_(std::move(page)) {}
  int64_t numberOfItemsInSection(UICollectionView&, int64_t) override {
    auto p = page_.lock();
    return p ? p->shopRoundItemCount() : 0;
  }
  std::shared_ptr<UICollectionViewCell> cellForItemAtIndexPath(UICollectionView& view,
                                                               NSIndexPath path) override {
    auto p = page_.lock();
    // A blank cell is returned when the page is gone, because the data source must always return a
    // cell.
    return p ? p->shopRoundCellAt(view, path) : std::make_shared<QVShopRoundCell>();
  }
  void didSelectItemAtIndexPath(UICollectionView& view, NSIndexPath path) override {
    if (auto p = page_.lock()) p->didSelectShopRoundItem(view, path);
  }

 private:
  std::weak_ptr<QVPlayerViewController> page_;
};

// Creates the patrol button, the save and cancel buttons and the item list, all hidden. The patrol
// right and items are then fetched off the main thread. The result is applied on the main thread
// only if the page still exists. Without the right, the list is removed from the view and
// isHiddenShopRoundBtn_ keeps toggleControlBarHidden from showing the button again.
void QVPlayerViewController::initShopRound() {
  auto& root = *view();
  const CGRect f = root.frame();
  std::weak_ptr<QVPlayerViewController> weak = self();
  // Each button starts hidden, and its target locks the weak page before calling the member
  // function.
  auto button = [&](const char* name, const char* title, CGRect frame,
                    void (QVPlayerViewController::*fn)()) {
    auto b = addOutlet<UIButton>(root, name, frame);
    b->setTitle(title, UIControlStateNormal);
    b->setHidden(true);
    b->addTarget(
        [weak, fn](UIControl&) {
          if (auto p = weak.lock()) ((*p).*fn)();
        },
        UIControlEventTouchUpInside);
    return b;
  };
  // The patrol button sits two button widths plus 10 from the right edge. Example: with width 812,
  // x = 812 - 120 = 692. Save and cancel are centred near the bottom, 20 apart.
  btnShopRound = button("btnShopRound", kShopRoundTitle,
                        {f.width - 2 * (kButtonWidth + 5), 54, kButtonWidth, kButtonHeight},
                        &QVPlayerViewController::shopRound);
  saveShopRoundBtn =
      button("saveShopRoundBtn", kSaveTitle,
             {f.width / 2 - kButtonWidth - 10, f.height - 50, kButtonWidth, kButtonHeight},
             &QVPlayerViewController::saveShopRound);
  cancelShopRoundBtn = button("cancelShopRoundBtn", kCancelButton,
                              {f.width / 2 + 10, f.height - 50, kButtonWidth, kButtonHeight},
                              &QVPlayerViewController::cancelSavingShopRound);
  shopRoundCollectionView = addOutlet<UICollectionView>(root, "shopRoundCollectionView",
                                                        {70, 54, f.width - 200, kListHeight});
  shopRoundCollectionView->setItemSize({kItemWidth, kItemHeight});
  shopRoundCollectionView->setHidden(true);
  // The page owns patrolList_, and the collection view gets only weak pointers to it, so this
  // member is what keeps it alive.
  patrolList_ = std::make_shared<QVPlayerPatrolList>(weak);
  shopRoundCollectionView->setDataSource(std::weak_ptr<UICollectionViewDataSource>(patrolList_));
  shopRoundCollectionView->setDelegate(std::weak_ptr<UICollectionViewDelegate>(patrolList_));
  // The flags and item lists are reset, so a second call starts from an empty state.
  isHiddenShopRoundBtn_ = false;
  clearSelectedState_ = false;
  patrolItems_.clear();
  allPatrolItems_.clear();

  dispatch_async(dispatch_get_global_queue(0, 0), [weak] {
    auto& patrol = QVShopPatrol::sharedShopPatrol();
    const bool granted = patrol.checkForShopRound();
    std::optional<QVPatrolItemMap> items;
    if (granted) items = patrol.patroItems();
    dispatch_async(dispatch_get_main_queue(), [weak, granted, items] {
      auto p = weak.lock();
      if (!p) return;
      if (granted) {
        // A missing item result becomes an empty map, which makes a later save show the no-items
        // message.
        p->allPatrolItems_ = items.value_or(QVPatrolItemMap{});
        // A LAN page has no platform device to keep a record for.
        p->btnShopRound->setHidden(p->isLanPage());
        p->shopRoundCollectionView->reloadData();
      } else {
        p->btnShopRound->setHidden(true);
        p->isHiddenShopRoundBtn_ = true;
        p->shopRoundCollectionView->removeFromSuperview();
      }
    });
  });
}

bool QVPlayerViewController::isClickingShopRound() const {
  return display_ && display_->isClickingShopRound.load();
}

void QVPlayerViewController::shopRound() {
  if (paintView) {
    auto curl = CABasicAnimation::animationWithKeyPath("transition.pageCurlUp");
    curl.duration = kTakeCurlSeconds;
    paintView->layer().addAnimation(curl, kTakeTransition);
  }
  // A new take: its own picture only, saved once that has been made.
  ++shopRoundTake_;
  shopRoundImage_.reset();
  patrolImageData_.clear();
  saveShopRoundBtn->setEnabled(false);
  // ensureDisplay makes display_ exist before its flag is raised. isClickingShopRound reads that
  // same flag.
  ensureDisplay();
  display_->isClickingShopRound = true;
  for (auto& v : std::initializer_list<std::shared_ptr<UIView>>{
           saveShopRoundBtn, cancelShopRoundBtn, shopRoundCollectionView})
    v->setHidden(false);
}

void QVPlayerViewController::setShopRoundImageBy(void* picture) {
  // The take is read before the slow conversion and compared again on the main thread.
  const uint64_t take = shopRoundTake_.load();
  auto image = imageOfPicture(picture);
  if (!image) return;
  std::vector<uint8_t> jpeg = UIImageJPEGRepresentation(*image, kPatrolJpegQuality);
  // A failed encoding drops the picture, and save stays disabled.
  if (jpeg.empty()) return;
  onMain([take, image, jpeg = std::move(jpeg)](QVPlayerViewController& p) mutable {
    // A picture of a take that was cancelled or replaced is not used.
    if (take != p.shopRoundTake_.load() || p.cancelShopRoundBtn->isHidden()) return;
    p.shopRoundImage_ = image;
    p.patrolImageData_ = std::move(jpeg);
    p.saveShopRoundBtn->setEnabled(true);
  });
}

void QVPlayerViewController::saveShopRound() {
  // Refused until this take's picture exists.
  if (patrolImageData_.empty()) return;
  // The take is closed and its controls are hidden before the item check, so the view closes even
  // when no items exist.
  if (display_) display_->isClickingShopRound = false;
  for (auto& v : std::initializer_list<std::shared_ptr<UIView>>{
           saveShopRoundBtn, cancelShopRoundBtn, shopRoundCollectionView})
    v->setHidden(true);
  if (allPatrolItems_.empty()) {
    if (auto app = QVAppDelegate::sharedAppDelegate())
      app->ShowPostAlertMessage(kNoItemsText, view());
    return;
  }
  // Ticked names are mapped to ids through allPatrolItems_ in the order they were ticked. Names no
  // longer in the map are skipped.
  std::vector<std::string> ids;
  for (const auto& name : patrolItems_) {
    const auto it = allPatrolItems_.find(name);
    if (it != allPatrolItems_.end()) ids.push_back(it->second);
  }
  auto overlay = ProgressOverlay::initWithView(view());
  overlay->setRemoveFromSuperViewOnHide(true);
  view()->addSubview(overlay);
  overlay->show(true);
  // The JPEG is copied into the task, so a new take that clears patrolImageData_ does not affect
  // this save. The overlay is hidden on the main thread after savePatrol returns, whatever the
  // outcome.
  background("patrol save", [ids, jpeg = patrolImageData_, overlay](QVPlayerViewController& p) {
    p.savePatrol(ids, jpeg);
    performSelectorOnMainThread([overlay] { overlay->hide(true); }, false);
  });
}

void QVPlayerViewController::savePatrol(const std::vector<std::string>& ticked,
                                        const std::vector<uint8_t>& jpeg) {
  const auto shown = mynode();
  void* node = shown ? shown->getNodeHandel() : nullptr;
  void* first = nullptr;
  std::string deviceID;
  // The device id is the node's first detail. It stays empty when no node is shown or the call
  // fails.
  if (node && port().node_get_detail_first(node, &first) == 0 && first)
    deviceID = static_cast<const char*>(first);
  const std::string deviceName = nodeName(node);
  NSDateFormatter formatter;
  formatter.setDateFormat(kCreateTimePattern);
  const std::string createTime = formatter.stringFromDate(NSDate::date());
  // This check runs off the main thread, after the controls are hidden. With nothing ticked, only
  // the message is shown, and the selection is kept.
  if (ticked.empty()) {
    showMessage(kChooseItemText);
    return;
  }
  std::string ids;
  // The ids are joined with commas: {"3", "7"} becomes "3,7".
  for (const auto& id : ticked) ids += (ids.empty() ? "" : ",") + id;
  bool unanswered = false;
  const bool saved = QVShopPatrol::sharedShopPatrol().savedPatrolRecordByDeviceID(
      deviceID, deviceName, ids, createTime,
      NSStringAdditions::base64StringFromData(jpeg, static_cast<int64_t>(jpeg.size())),
      &unanswered);
  // unanswered distinguishes a request that got no answer from a plain failure, and picks the
  // matching message.
  showMessage(saved ? kSavedText : unanswered ? kSaveUnknownText : kSaveFailedText);
  // The selection is cleared lazily. The flag makes the next shopRoundCellAt empty patrolItems_,
  // and the reload redraws every cell unticked.
  onMain([](QVPlayerViewController& p) {
    p.clearSelectedState_ = true;
    p.shopRoundCollectionView->reloadData();
  });
}

void QVPlayerViewController::cancelSavingShopRound() {
  if (display_) display_->isClickingShopRound = false;
  // Bumping the take makes any picture arriving after the cancel stale.
  ++shopRoundTake_;
  clearSelectedState_ = true;
  for (auto& v : std::initializer_list<std::shared_ptr<UIView>>{
           saveShopRoundBtn, cancelShopRoundBtn, shopRoundCollectionView})
    v->setHidden(true);
  shopRoundCollectionView->reloadData();
}

std::shared_ptr<UICollectionViewCell> QVPlayerViewController::shopRoundCellAt(
    UICollectionView& view, NSIndexPath path) {
  auto cell = std::dynamic_pointer_cast<QVShopRoundCell>(
      view.dequeueReusableCellWithReuseIdentifier(kShopRoundCellId));
  if (!cell) cell = std::make_shared<QVShopRoundCell>();
  // The clearing happens in the first cell request after the reload, so patrolItems_ is only
  // changed on the main thread.
  if (clearSelectedState_) {
    patrolItems_.clear();
    clearSelectedState_ = false;
  }
  // A row outside the item map gets an unfilled cell.
  if (path.row < 0 || path.row >= shopRoundItemCount()) return cell;
  // Row n is the nth entry in the map's order. didSelectShopRoundItem uses the same mapping, so
  // rows and names agree while the map is unchanged.
  const std::string& name = std::next(allPatrolItems_.begin(), path.row)->first;
  cell->shopRoundItem->setText(name);
  // A reused cell takes the tick of the item it now shows.
  cell->isSelected =
      std::find(patrolItems_.begin(), patrolItems_.end(), name) != patrolItems_.end();
  cell->setTicked(cell->isSelected);
  return cell;
}

void QVPlayerViewController::didSelectShopRoundItem(UICollectionView& view, NSIndexPath path) {
  if (path.row < 0 || path.row >= shopRoundItemCount()) return;
  auto cell = std::dynamic_pointer_cast<QVShopRoundCell>(view.cellForItemAtIndexPath(path));
  if (!cell) return;
  const std::string name = std::next(allPatrolItems_.begin(), path.row)->first;
  // Ticking appends the name; unticking removes its first occurrence.
  cell->isSelected = !cell->isSelected;
  if (cell->isSelected) {
    patrolItems_.push_back(name);
  } else {
    const auto it = std::find(patrolItems_.begin(), patrolItems_.end(), name);
    if (it != patrolItems_.end()) patrolItems_.erase(it);
  }
  cell->setTicked(cell->isSelected);
}
