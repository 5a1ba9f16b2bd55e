/*
 * Shows a store's patrol records for a time range and serial number, one row per record with a
 * picture and three labels. The first page loads in the background behind an overlay, newer
 * records come on a header pull, and older pages come on a footer pull. shows keeps only complete
 * rows whose items text contains a name from the current patrol item map, and listed stops pulls
 * from adding a row twice. isReFreshing_ allows one pull at a time. Tapping a row lays an enlarged
 * picture over the page, and tapping the background removes it.
 */
#include "app/patrol/qv_detail_shop_patrol_controller.h"

#include <algorithm>
#include <mutex>

#include "app/patrol/patrol_pages.h"
#include "app/patrol/qv_shop_round_controller.h"
#include "app/shell/screen_rules.h"
#include "platform/core/runloop.h"
#include "platform/media/image_loader.h"
#include "platform/ui/progress_overlay.h"

namespace {

constexpr const char* kLoadingText = "正在加载，请稍候...";
constexpr const char* kPicturePlaceholder = "message_list_torvakyun_bg.png";
constexpr const char* kDayStart = "T00:00:00";
constexpr const char* kDayEnd = "T23:59:59";
// A record's entries as the page reads them.
enum : size_t { kTextEntry = 2, kPictureEntry = 3, kItemsEntry = 4, kTimeEntry = 5 };
constexpr size_t kRecordEntries = 6;
// The time entry's first 19 characters are kept, and the character at position 10 becomes a space.
constexpr size_t kTimeLength = 19;
constexpr size_t kTimeSeparator = 10;

constexpr double kPageWidth = 320;
constexpr double kTableTop = 64;
constexpr double kRowHeight = 80;
// The dimmed background covers a 320 by 548 area and takes the taps that close the enlarged
// picture.
constexpr CGRect kEnlargedGround{0, 0, 320, 548};
constexpr double kEnlargedGroundGrey = 0.3;
constexpr double kEnlargedAlpha = 0.7;
constexpr double kFrameWidth = 316, kFrameHeight = 216;
constexpr double kFrameCorner = 8, kFrameBorder = 3, kFrameGrey = 0.9;
constexpr CGRect kEnlargedPicture{8, 8, 300, 200};
constexpr double kSmallScale = 0.1;

void buildDetail(UIViewController&, UIView& root) {
  // The back button sits under the 20-point status strip. The table runs from 64 to the bottom of
  // the root.
  auto back = addOutlet<UIButton>(root, "backButton", {0, 20, 60, 44});
  back->setTitle("返回", UIControlStateNormal);
  addOutlet<UITableView>(root, "tableView",
                         {0, kTableTop, kPageWidth, root.frame().height - kTableTop});
}

void registerNibs() {
  static std::once_flag once;
  std::call_once(once, [] { UIViewController::registerNib(kDetailShopPatrolNib, buildDetail); });
}

// Views are found again by tag in cellForRowAtIndexPath. Labels sit at y 6, 30 and 54 inside the
// 80-point row, right of the picture.
std::shared_ptr<UITableViewCell> makeRowCell() {
  auto cell =
      std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, kDetailPatrolItemsCellId);
  cell->setFrame({0, 0, kPageWidth, kRowHeight});
  auto content = cell->contentView();
  auto picture = std::make_shared<UIImageView>(CGRect{8, 8, 86, 64});
  picture->setTag(kDetailPictureTag);
  picture->setOutletName("detailPicture");
  content->addSubview(picture);
  const std::pair<int64_t, double> labels[] = {
      {kDetailTimeTag, 6}, {kDetailTextTag, 30}, {kDetailItemsTag, 54}};
  for (const auto& [tag, y] : labels) {
    auto label = std::make_shared<UILabel>(CGRect{100, y, 212, 20});
    label->setTag(tag);
    content->addSubview(label);
  }
  return cell;
}

void loadPicture(const std::shared_ptr<UIView>& view, const std::string& url) {
  // The cast means a tagged view of another kind is left alone. The placeholder shows until the
  // URL's image is set.
  if (auto picture = std::dynamic_pointer_cast<UIImageView>(view))
    ImageLoader::sharedLoader().setImageWithURL(picture, url,
                                                UIImage::imageNamed(kPicturePlaceholder));
}

void setLabel(const std::shared_ptr<UIView>& view, const std::string& text) {
  // Any view under the tag that is not a label is skipped.
  if (auto label = std::dynamic_pointer_cast<UILabel>(view)) label->setText(text);
}

}  // namespace

QVDetailShopPatrolController::QVDetailShopPatrolController(std::string nibName,
                                                           std::string startTime,
                                                           std::string endTime, std::string sn)
    : UIViewController(std::move(nibName)),
      startTime_(std::move(startTime)),
      endTime_(std::move(endTime)),
      sn_(std::move(sn)) {
  registerNibs();
}

// The default range starts at the beginning of the day kDetailDefaultRangeSeconds before now and
// ends at the end of today.
QVDetailShopPatrolController::QVDetailShopPatrolController(std::string nibName)
    : QVDetailShopPatrolController(std::move(nibName), "", "", "") {
  const NSDate now = NSDate::date();
  startTime_ = patrolDayText(now.dateByAddingTimeInterval(-kDetailDefaultRangeSeconds)) + kDayStart;
  endTime_ = patrolDayText(now) + kDayEnd;
}

void QVDetailShopPatrolController::viewDidLoad() {
  auto& root = *view();
  applyPatrolPageLook(root);
  auto self = std::static_pointer_cast<QVDetailShopPatrolController>(shared_from_this());
  std::weak_ptr<QVDetailShopPatrolController> weak = self;
  detailPatrolItems_.clear();
  tableView = outlet<UITableView>(root, "tableView");
  if (tableView) {
    tableView->setDataSource(std::weak_ptr<UITableViewDataSource>(self));
    tableView->setDelegate(std::weak_ptr<UITableViewDelegate>(self));
    const CGRect f = tableView->bounds();
    for (auto position : {PullToRefreshHeader, PullToRefreshFooter}) {
      // The header sits one table height above the content and the footer one table height below,
      // each as tall as the table.
      const double y = position == PullToRefreshHeader ? -f.height : f.height;
      auto pull = std::make_shared<PullToRefresh>(CGRect{0, y, f.width, f.height}, position);
      pull->setDelegate(std::weak_ptr<PullToRefreshDelegate>(self));
      tableView->addSubview(pull);
      (position == PullToRefreshHeader ? header : footer) = pull;
    }
  }
  if (auto back = outlet<UIButton>(root, "backButton"))
    back->addTarget(
        [weak](UIControl&) {
          if (auto p = weak.lock()) p->pushBack();
        },
        UIControlEventTouchUpInside);
  // The first load needs the page's view for its overlay.
  getDetailPatrols();
}

std::string QVDetailShopPatrolController::timeText(const std::string& createTime) {
  // A text longer than 19 is cut to 19. Text of 10 characters or fewer gets no space, because
  // position 10 does not exist.
  std::string t = createTime.substr(0, kTimeLength);
  if (t.size() > kTimeSeparator) t[kTimeSeparator] = ' ';
  return t;
}

bool QVDetailShopPatrolController::shows(const QVStringRow& row,
                                         const std::optional<QVPatrolItemMap>& items) {
  // Incomplete records cannot be shown as a row.
  if (!items || row.size() < kRecordEntries || row[kTimeEntry].size() < kTimeLength) return false;
  // When the item map is empty, any_of finds nothing and no record is shown.
  return std::any_of(items->begin(), items->end(), [&](const auto& item) {
    return row[kItemsEntry].find(item.first) != std::string::npos;
  });
}

QVStringRows QVDetailShopPatrolController::filterPatrolItems() const {
  auto& patrol = QVShopPatrol::sharedShopPatrol();
  // Uses pageIndex_ as it is at the call. getDetailPatrols calls this from its background block.
  const auto rows = patrol.getDetailPatrolInfoByStartTime(startTime_, endTime_, sn_,
                                                          static_cast<int64_t>(pageIndex_));
  const auto items = patrol.patroItems();
  QVStringRows out;
  if (rows)
    for (const auto& row : *rows)
      if (shows(row, items)) out.push_back(row);
  return out;
}

void QVDetailShopPatrolController::getDetailPatrols() {
  std::weak_ptr<QVDetailShopPatrolController> weak =
      std::static_pointer_cast<QVDetailShopPatrolController>(shared_from_this());
  auto overlay = ProgressOverlay::initWithView(view());
  overlay->setRemoveFromSuperViewOnHide(true);
  overlay->setLabelText(kLoadingText);
  view()->addSubview(overlay);
  auto self = std::static_pointer_cast<QVDetailShopPatrolController>(shared_from_this());
  // The fetch runs in the block the overlay executes. The list is then replaced whole on the main
  // thread, and nothing is done once the page is gone.
  overlay->showWhileExecuting(
      [weak] {
        auto p = weak.lock();
        if (!p) return;
        QVStringRows rows = p->filterPatrolItems();
        performSelectorOnMainThread(
            [weak, rows = std::move(rows)]() mutable {
              auto q = weak.lock();
              if (!q) return;
              q->detailPatrolItems_ = std::move(rows);
              if (q->tableView) q->tableView->reloadData();
            },
            true);
      },
      true);
}

bool QVDetailShopPatrolController::listed(const QVStringRow& row) const {
  // Rows are compared entry by entry.
  return std::find(detailPatrolItems_.begin(), detailPatrolItems_.end(), row) !=
         detailPatrolItems_.end();
}

void QVDetailShopPatrolController::pullToRefreshDidTrigger(PullToRefresh& view) {
  auto pull = &view == header.get() ? header : footer;
  // A pull while another is loading is ended at once, with only a reload.
  if (isReFreshing_) return doneWithView(pull);
  isReFreshing_ = true;
  if (pull == header)
    newerRecords();
  else
    olderRecords();
}

bool QVDetailShopPatrolController::pullToRefreshIsLoading(PullToRefresh& view) {
  return view.state() == PullToRefreshLoading;
}

void QVDetailShopPatrolController::newerRecords() {
  std::weak_ptr<QVDetailShopPatrolController> weak =
      std::static_pointer_cast<QVDetailShopPatrolController>(shared_from_this());
  performSelectorInBackground(
      "patrol history newer", [weak, start = startTime_, end = endTime_, sn = sn_] {
        auto& patrol = QVShopPatrol::sharedShopPatrol();
        auto rows = patrol.getDetailPatrolInfoByStartTime(start, end, sn, 1);
        auto items = patrol.patroItems();
        performSelectorOnMainThread(
            [weak, rows = std::move(rows), items = std::move(items)] {
              auto p = weak.lock();
              if (!p) return;
              // From last to first, each new row on top: they end up in reply
              // order above the older ones.
              if (rows)
                for (auto it = rows->rbegin(); it != rows->rend(); ++it)
                  if (!p->listed(*it) && shows(*it, items))
                    p->detailPatrolItems_.insert(p->detailPatrolItems_.begin(), *it);
              p->isReFreshing_ = false;
              p->doneWithView(p->header);
            },
            false);
      });
}

void QVDetailShopPatrolController::olderRecords() {
  std::weak_ptr<QVDetailShopPatrolController> weak =
      std::static_pointer_cast<QVDetailShopPatrolController>(shared_from_this());
  performSelectorInBackground("patrol history older", [weak, start = startTime_, end = endTime_,
                                                       sn = sn_, page = pageIndex_] {
    auto& patrol = QVShopPatrol::sharedShopPatrol();
    auto rows = patrol.getDetailPatrolInfoByStartTime(start, end, sn, static_cast<int64_t>(page));
    std::optional<QVPatrolItemMap> items;
    // The item map is fetched only when there are rows to filter.
    if (rows && !rows->empty()) items = patrol.patroItems();
    performSelectorOnMainThread(
        [weak, rows = std::move(rows), items = std::move(items)] {
          auto p = weak.lock();
          if (!p) return;
          if (rows && !rows->empty()) {
            ++p->pageIndex_;
            for (const auto& row : *rows)
              if (!p->listed(row) && shows(row, items)) p->detailPatrolItems_.push_back(row);
          }
          p->isReFreshing_ = false;
          p->doneWithView(p->footer);
        },
        false);
  });
}

void QVDetailShopPatrolController::doneWithView(const std::shared_ptr<PullToRefresh>& view) {
  // The list is reloaded first. The pull view leaves its loading state only if it is in it.
  if (tableView) tableView->reloadData();
  if (view && view->state() == PullToRefreshLoading) view->dataSourceDidFinishedLoading();
}

void QVDetailShopPatrolController::pushBack() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

int64_t QVDetailShopPatrolController::numberOfRowsInSection(UITableView&, int64_t) {
  return static_cast<int64_t>(detailPatrolItems_.size());
}

std::shared_ptr<UITableViewCell> QVDetailShopPatrolController::cellForRowAtIndexPath(
    UITableView& table, NSIndexPath path) {
  auto cell = table.dequeueReusableCellWithIdentifier(kDetailPatrolItemsCellId);
  if (!cell) cell = makeRowCell();
  // For an index outside the list, the cell comes back without its views set.
  if (path.row < 0 || static_cast<size_t>(path.row) >= detailPatrolItems_.size()) return cell;
  const auto& row = detailPatrolItems_[static_cast<size_t>(path.row)];
  loadPicture(cell->viewWithTag(kDetailPictureTag), row[kPictureEntry]);
  setLabel(cell->viewWithTag(kDetailTimeTag), timeText(row[kTimeEntry]));
  setLabel(cell->viewWithTag(kDetailTextTag), row[kTextEntry]);
  setLabel(cell->viewWithTag(kDetailItemsTag), row[kItemsEntry]);
  return cell;
}

void QVDetailShopPatrolController::didSelectRowAtIndexPath(UITableView&, NSIndexPath path) {
  if (path.row < 0 || static_cast<size_t>(path.row) >= detailPatrolItems_.size()) return;
  const auto& row = detailPatrolItems_[static_cast<size_t>(path.row)];
  std::weak_ptr<QVDetailShopPatrolController> weak =
      std::static_pointer_cast<QVDetailShopPatrolController>(shared_from_this());
  // Any earlier enlarged view is removed, so at most one is shown.
  if (enlargedBackground) enlargedBackground->removeFromSuperview();
  enlargedBackground = std::make_shared<UIControl>(kEnlargedGround);
  enlargedBackground->setOutletName("enlargedBackground");
  enlargedBackground->setBackgroundColor(
      UIColor::colorWithRed(kEnlargedGroundGrey, kEnlargedGroundGrey, kEnlargedGroundGrey, 1));
  enlargedBackground->setAlpha(kEnlargedAlpha);
  enlargedBackground->addTarget(
      [weak](UIControl&) {
        if (auto p = weak.lock()) p->tagBackground();
      },
      UIControlEventTouchUpInside);
  // The frame is centred on the background: (320 − 316) / 2 = 2 and (548 − 216) / 2 = 166.
  auto frame = std::make_shared<UIView>(CGRect{(kEnlargedGround.width - kFrameWidth) / 2,
                                               (kEnlargedGround.height - kFrameHeight) / 2,
                                               kFrameWidth, kFrameHeight});
  frame->setOutletName("enlargedFrame");
  frame->layer().cornerRadius = kFrameCorner;
  frame->layer().borderWidth = kFrameBorder;
  // The border colour is a light grey, 0.9, at 0.7 alpha.
  const double border[4] = {kFrameGrey, kFrameGrey, kFrameGrey, kEnlargedAlpha};
  std::copy(std::begin(border), std::end(border), frame->layer().borderColor);
  auto picture = std::make_shared<UIImageView>(kEnlargedPicture);
  picture->setOutletName("enlargedPicture");
  frame->addSubview(picture);
  enlargedBackground->addSubview(frame);
  view()->addSubview(enlargedBackground);
  loadPicture(picture, row[kPictureEntry]);
  shakeToShow(frame);
}

void QVDetailShopPatrolController::shakeToShow(const std::shared_ptr<UIView>& view) {
  // The frame grows from a tenth of its size to full size over kEnlargeSeconds.
  auto grow = CABasicAnimation::animationWithKeyPath("transform");
  grow.duration = kEnlargeSeconds;
  grow.values = {kSmallScale, 1};
  grow.toValue = 1;
  view->layer().addAnimation(grow, "transform");
}

void QVDetailShopPatrolController::tagBackground() {
  // Removes the overlay and drops the reference, so the next row tap starts with nothing shown.
  if (enlargedBackground) enlargedBackground->removeFromSuperview();
  enlargedBackground.reset();
}
