// The patrol tab's item management: the item list with its header, select
// all, removal after a confirmation, and a name field above the keyboard
// for adding an item.
#include <cstring>

#include "app/patrol/qv_shop_round_controller.h"
#include "app/shell/qv_app_delegate.h"
#include "platform/core/runloop.h"
#include "platform/foundation/strings.h"

namespace {

// An account holds at most this many items.
constexpr size_t kMaxPatrolItems = 10;
// A name's longest length, in UTF-16 units.
constexpr size_t kMaxPatrolNameLength = 8;
constexpr char32_t kFirstRemovedIdeograph = 0x4E01;
constexpr char32_t kLastRemovedIdeograph = 0x9FFE;
constexpr const char* kNameCharacters =
    "_abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 ";
constexpr double kNameFieldHeight = 30;
constexpr double kFieldAboveKeyboard = 50;
constexpr double kFieldRiseSeconds = 0.5;
constexpr double kFieldFallSeconds = 0.25;
constexpr double kDimmedAlpha = 0.5;

constexpr const char* kItemsFullText = "巡查项已达到最大条数，请删除后再添加！";
constexpr const char* kBadCharactersText = "请输入中文、数字或英文的组合";
constexpr const char* kBadLengthText = "请输入不多于八个字符，不接受空字符！";
constexpr const char* kNameTakenText = "已经存在的巡查项，请重新输入";
constexpr const char* kAddedText = "添加成功";
constexpr const char* kNoRightText = "该账号没有权限执行该操作";
constexpr const char* kNothingSelectedText = "请选择需要删除的巡查项！";
constexpr const char* kRemovedText = "删除成功";
// Sent, and no answer came: the platform may have made the change.
constexpr const char* kAddUnknownText = "结果未知,巡查项可能已添加";
constexpr const char* kRemoveUnknownText = "结果未知,巡查项可能已删除";
constexpr const char* kRemovalTitle = "确定要删除吗？";
enum : int64_t { kRemovalConfirm = 0, kRemovalCancel = 1 };

// Does nothing when there is no shared app delegate.
void postMessage(const std::string& text) {
  if (auto app = QVAppDelegate::sharedAppDelegate()) app->ShowPostAlertMessage(text);
}

// The length of the UTF-8 sequence led by `lead` and its code point bits;
// 1 for a byte that leads nothing.
size_t sequenceLength(unsigned char lead) {
  // Leads from 0xF8 up and continuation bytes 0x80 to 0xBF fall through as single bytes, so a
  // broken sequence is walked one byte at a time.
  if (lead >= 0xF0 && lead < 0xF8) return 4;
  if (lead >= 0xE0) return lead < 0xF0 ? 3 : 1;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

// Drops only three-byte sequences whose code point lies from kFirstRemovedIdeograph to
// kLastRemovedIdeograph; every other sequence, four-byte ones included, is copied whole.
std::string QVShopRoundController::removeChineseCharacter(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    const auto lead = static_cast<unsigned char>(text[i]);
    size_t n = sequenceLength(lead);
    // A sequence cut off by the end of the text is copied one byte at a time instead of read past
    // the end.
    if (i + n > text.size()) n = 1;
    char32_t cp = lead;
    // The lead's low four bits and six bits of each following byte make the code point: E4 B8 81
    // gives 0x4000 | 0xE00 | 0x01 = 0x4E01, the first dropped value, while E4 B8 80 gives 0x4E00
    // and is kept.
    if (n == 3)
      cp = (lead & 0x0Fu) << 12 | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu) << 6 |
           (static_cast<unsigned char>(text[i + 2]) & 0x3Fu);
    if (n != 3 || cp < kFirstRemovedIdeograph || cp > kLastRemovedIdeograph) out.append(text, i, n);
    i += n;
  }
  return out;
}

// The dictionary and the pending clear start empty, and the collection view ignores touches until
// editing begins from the header. Each button reaches its method through a weak reference, so the
// buttons never keep the controller alive.
void QVShopRoundController::initPatrolManage() {
  auto self = std::static_pointer_cast<QVShopRoundController>(shared_from_this());
  std::weak_ptr<QVShopRoundController> weak = self;
  auto& root = *view();
  patrolManageItemsDic_.clear();
  clearSelectedState_ = false;
  if (patrolManageCollectionView) {
    patrolManageCollectionView->setDataSource(self);
    patrolManageCollectionView->setDelegate(self);
    patrolManageCollectionView->setUserInteractionEnabled(false);
  }
  header = outlet<QVHeader>(root, "patrolManageHeader");
  if (header) {
    header->setDelegate(std::weak_ptr<QVHeaderDelegate>(self));
    header->drawRect();
  }
  auto button = [&](const char* name, void (QVShopRoundController::*fn)()) {
    if (auto b = outlet<UIButton>(root, name))
      b->addTarget(
          [weak, fn](UIControl&) {
            if (auto p = weak.lock()) ((*p).*fn)();
          },
          UIControlEventTouchUpInside);
  };
  button("selectAllButton", &QVShopRoundController::selectAllPatrolItems);
  button("addButton", &QVShopRoundController::addPatrolItem);
  button("removeButton", &QVShopRoundController::removePatrolItems);
  // The name field waits just below the page until the keyboard opens.
  const CGRect page = root.frame();
  // At y = page height the field sits just below the visible page until keyboardWillShown raises
  // it.
  addPatrolTextField =
      std::make_shared<UITextField>(CGRect{0, page.height, page.width, kNameFieldHeight});
  addPatrolTextField->setOutletName("addPatrolTextField");
  addPatrolTextField->setBorderStyle(UITextBorderStyleRoundedRect);
  addPatrolTextField->setDelegate(std::weak_ptr<UITextFieldDelegate>(self));
  root.addSubview(addPatrolTextField);
}

void QVShopRoundController::registerKeyboard() {
  // The token makes this idempotent: a second call adds no second pair of observers.
  if (showToken_) return;
  std::weak_ptr<QVShopRoundController> weak =
      std::static_pointer_cast<QVShopRoundController>(shared_from_this());
  auto& center = NSNotificationCenter::defaultCenter();
  showToken_ = center.addObserver(UIKeyboardWillShowNotification, [weak](const NSNotification& n) {
    if (auto p = weak.lock()) p->keyboardWillShown(n);
  });
  hideToken_ = center.addObserver(UIKeyboardWillHideNotification, [weak](const NSNotification& n) {
    if (auto p = weak.lock()) p->keyboardWillHidden(n);
  });
}

void QVShopRoundController::configPatrolManageCollectionView() {
  std::weak_ptr<QVShopRoundController> weak =
      std::static_pointer_cast<QVShopRoundController>(shared_from_this());
  // Each request takes a new generation number, and only an answer whose number is still current
  // is shown. If calls 5 and 6 overlap, the list from 5 is dropped even when it arrives first.
  const uint64_t generation = ++itemsGeneration_;
  dispatch_async(dispatch_get_global_queue(0, 0), [weak, generation] {
    auto items = QVShopPatrol::sharedShopPatrol().patroItems();
    // The dictionary is only touched back on the main queue, never on the fetching queue.
    dispatch_async(dispatch_get_main_queue(), [weak, items = std::move(items), generation] {
      auto page = weak.lock();
      if (page && generation == page->itemsGeneration_) page->showManageItems(items);
    });
  });
}

void QVShopRoundController::showManageItems(const std::optional<QVPatrolItemMap>& items) {
  clearSelectedState_ = false;
  patrolManageItemsDic_.clear();
  // Every item starts unselected with its id; an absent list leaves the page empty.
  if (items)
    for (const auto& [name, id] : *items) patrolManageItemsDic_[name] = {false, id};
  if (patrolManageCollectionView) patrolManageCollectionView->reloadData();
}

std::shared_ptr<UICollectionViewCell> QVShopRoundController::manageCellAt(UICollectionView& view,
                                                                          NSIndexPath path) {
  auto cell = std::dynamic_pointer_cast<QVShopRoundCell>(
      view.dequeueReusableCellWithReuseIdentifier(kShopRoundCellId));
  if (!cell) cell = std::make_shared<QVShopRoundCell>();
  // A pending clear set before a reload is carried out by the first cell built afterwards and then
  // dropped, so all ticks vanish at once; with no rows it stays pending.
  if (clearSelectedState_) {
    clearSelectedState_ = false;
    for (auto& [name, entry] : patrolManageItemsDic_) entry.selected = false;
  }
  if (path.row < 0 || static_cast<size_t>(path.row) >= patrolManageItemsDic_.size()) return cell;
  // Row n is the nth entry in the dictionary's iteration order, the same order touchManageItem and
  // answerRemoval use.
  auto it = std::next(patrolManageItemsDic_.begin(), path.row);
  cell->shopRoundItem->setText(it->first);
  // A reused cell would otherwise keep the toggle of the item it showed
  // before, and the next tap would not tick this one.
  cell->isSelected = it->second.selected;
  cell->setTicked(it->second.selected);
  return cell;
}

void QVShopRoundController::touchManageItem(UICollectionView& view, NSIndexPath path) {
  if (path.row < 0 || static_cast<size_t>(path.row) >= patrolManageItemsDic_.size()) return;
  auto cell = std::dynamic_pointer_cast<QVShopRoundCell>(view.cellForItemAtIndexPath(path));
  if (!cell) return;
  // The cell's toggle and the dictionary entry flip together, so answerRemoval sees exactly the
  // ticked items.
  const bool now = !cell->isSelected;
  cell->isSelected = now;
  std::next(patrolManageItemsDic_.begin(), path.row)->second.selected = now;
  cell->setTicked(now);
}

void QVShopRoundController::editEventFromHeaderByTag(int64_t tag) {
  clearSelectedState_ = true;
  // Tag 0 begins editing: the items become tappable and the tab bar hides. Any other tag ends it
  // and undoes both. Either way the reload clears every selection.
  const bool beginning = tag == 0;
  if (patrolManageCollectionView) {
    patrolManageCollectionView->reloadData();
    patrolManageCollectionView->setUserInteractionEnabled(beginning);
  }
  if (auto bar = tabBar()) bar->setHidden(beginning);
}

void QVShopRoundController::selectAllPatrolItems() {
  // No pending clear is set here, so the reload shows every item ticked.
  for (auto& [name, entry] : patrolManageItemsDic_) entry.selected = true;
  if (patrolManageCollectionView) patrolManageCollectionView->reloadData();
}

void QVShopRoundController::addPatrolItem() {
  clearSelectedState_ = true;
  if (patrolManageCollectionView) patrolManageCollectionView->reloadData();
  // At kMaxPatrolItems items or more, adding is refused before the field opens.
  if (patrolManageItemsDic_.size() >= kMaxPatrolItems) {
    postMessage(kItemsFullText);
    return;
  }
  const CGRect page = view()->frame();
  // Opening the keyboard fires keyboardWillShown, which lifts the field from this resting place.
  addPatrolTextField->setFrame({0, page.height, page.width, kNameFieldHeight});
  addPatrolTextField->becomeFirstResponder();
}

bool QVShopRoundController::textFieldShouldReturn(UITextField& field) {
  // Characters in the dropped range pass, and whatever remains must come from kNameCharacters. The
  // length and duplicate checks use the trimmed name. Checks run in order, and only the first
  // failure is posted.
  const std::string rest = removeChineseCharacter(field.text());
  const char* refusal = nullptr;
  const std::string name = stringByTrimmingWhitespace(field.text());
  if (rest.find_first_not_of(kNameCharacters) != std::string::npos)
    refusal = kBadCharactersText;
  else if (name.empty() || length(name) > kMaxPatrolNameLength)
    refusal = kBadLengthText;
  else if (patrolManageItemsDic_.count(name))
    refusal = kNameTakenText;
  if (refusal) {
    postMessage(refusal);
    // A refused entry empties the field and keeps the keyboard open for another try.
    field.setText("");
    return false;
  }
  // Closing the keyboard here sends the field back down through keyboardWillHidden.
  field.resignFirstResponder();
  std::weak_ptr<QVShopRoundController> weak =
      std::static_pointer_cast<QVShopRoundController>(shared_from_this());
  dispatch_async(dispatch_get_global_queue(0, 0), [weak, name] {
    QVShopPatrol::sharedShopPatrol().addPatrolItemsByName(name, [](const std::string& result) {
      // A result that reads as 0 counts as added. Otherwise the unknown marker gets its own
      // message, and anything else gets the no-right message.
      const bool unknown = result == QVShopPatrol::kPatrolResultUnknown;
      postMessage(intValue(result) == 0 ? kAddedText : unknown ? kAddUnknownText : kNoRightText);
    });
    // The list is fetched again once the add call returns, whatever its result.
    dispatch_async(dispatch_get_main_queue(), [weak] {
      if (auto p = weak.lock()) p->configPatrolManageCollectionView();
    });
  });
  return true;
}

void QVShopRoundController::keyboardWillShown(const NSNotification& notification) {
  if (!addPatrolTextField) return;
  const CGRect keyboard = keyboardEndFrame(notification.userInfo);
  const CGRect page = view()->frame();
  auto field = addPatrolTextField;
  // The field's top ends kFieldAboveKeyboard above the keyboard: a 568-high page and a 216-high
  // keyboard put it at 568 - 216 - 50 = 302.
  const double top = page.height - keyboard.height - kFieldAboveKeyboard;
  std::weak_ptr<QVShopRoundController> weak =
      std::static_pointer_cast<QVShopRoundController>(shared_from_this());
  UIView::animateWithDuration(
      kFieldRiseSeconds,
      [field, top] {
        CGRect f = field->frame();
        f.y = top;
        field->setFrame(f);
      },
      [weak](bool) {
        auto p = weak.lock();
        if (!p || !p->addPatrolTextField) return;
        // Any earlier dim is replaced, so repeated keyboard shows leave only one.
        if (p->backgroudView) p->backgroudView->removeFromSuperview();
        const CGRect pageFrame = p->view()->frame();
        // The dim covers the page from the top down to the field, and tapping it calls
        // backgroundClicked.
        p->backgroudView = std::make_shared<UIControl>(
            CGRect{0, 0, pageFrame.width, p->addPatrolTextField->frame().y});
        p->backgroudView->setOutletName("backgroudView");
        p->backgroudView->setBackgroundColor(UIColor::blackColor());
        p->backgroudView->setAlpha(kDimmedAlpha);
        p->backgroudView->addTarget(
            [weak](UIControl&) {
              if (auto q = weak.lock()) q->backgroundClicked();
            },
            UIControlEventTouchUpInside);
        p->view()->addSubview(p->backgroudView);
      });
}

void QVShopRoundController::keyboardWillHidden(const NSNotification&) {
  if (!addPatrolTextField) return;
  auto field = addPatrolTextField;
  // The field slides back to y = page height, just off the page, while the dim goes at once.
  const double bottom = view()->frame().height;
  UIView::animateWithDuration(kFieldFallSeconds, [field, bottom] {
    CGRect f = field->frame();
    f.y = bottom;
    field->setFrame(f);
  });
  if (backgroudView) backgroudView->removeFromSuperview();
  backgroudView.reset();
}

void QVShopRoundController::backgroundClicked() {
  if (backgroudView) backgroudView->removeFromSuperview();
  backgroudView.reset();
  // Resigning closes the keyboard, which in turn runs keyboardWillHidden.
  if (addPatrolTextField) addPatrolTextField->resignFirstResponder();
}

void QVShopRoundController::removePatrolItems() {
  bool any = false;
  for (const auto& [name, entry] : patrolManageItemsDic_) any = any || entry.selected;
  // With no item ticked, the confirmation sheet never opens.
  if (!any) {
    postMessage(kNothingSelectedText);
    return;
  }
  collectionTag_ = kItemRemovalSheet;
  auto sheet = UIActionSheet::make(
      kRemovalTitle, std::static_pointer_cast<QVShopRoundController>(shared_from_this()), "取消",
      "确定", {});
  sheet->showInView(view());
}

void QVShopRoundController::answerRemoval(int64_t index) {
  // Cancel clears every tick on the next reload. Indexes other than kRemovalConfirm and
  // kRemovalCancel do nothing.
  if (index == kRemovalCancel) {
    clearSelectedState_ = true;
    if (patrolManageCollectionView) patrolManageCollectionView->reloadData();
    return;
  }
  if (index != kRemovalConfirm) return;
  std::string ids;
  for (const auto& [name, entry] : patrolManageItemsDic_)
    if (entry.selected) ids += (ids.empty() ? "" : ",") + entry.id;
  std::weak_ptr<QVShopRoundController> weak =
      std::static_pointer_cast<QVShopRoundController>(shared_from_this());
  dispatch_async(dispatch_get_global_queue(0, 0), [weak, ids] {
    QVShopPatrol::sharedShopPatrol().removePatrolItemsByName(ids, [weak](const std::string& r) {
      const bool removed = intValue(r) == 0;
      const bool unknown = r == QVShopPatrol::kPatrolResultUnknown;
      postMessage(removed ? kRemovedText : unknown ? kRemoveUnknownText : kNoRightText);
      dispatch_async(dispatch_get_main_queue(), [weak, removed, unknown] {
        auto p = weak.lock();
        if (!p) return;
        // Unknown: the platform's list tells what it holds.
        if (removed || unknown) {
          p->patrolItemsAnalytic();
          p->configPatrolManageCollectionView();
        } else {
          // A refusal keeps the list as it is and only clears the ticks.
          p->clearSelectedState_ = true;
          if (p->patrolManageCollectionView) p->patrolManageCollectionView->reloadData();
        }
      });
    });
  });
}
