/*
 * Runs the LAN device page. A background start opens the SDK search and hands it a shared sink as
 * the user pointer. Answers arrive in lanResult on the SDK's thread, become rows there, and are
 * passed to the main thread, where addDevToArray keeps each distinct row. search_m_ guards the
 * handle and sink across the start, the stop and the destructor. The sink's open flag, cleared
 * when the page disappears or dies, drops answers still in flight. The search bar's text fills a
 * second list for the results table, and rowsOf picks the list by table.
 */
#include "app/lan/qv_lan_device_controller.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>

#include "app/player/qv_lan_channels.h"
#include "app/player/qv_player_view_controller.h"
#include "app/shell/screen_rules.h"
#include "app/shell/sdk_port.h"
#include "platform/core/runloop.h"
#include "platform/device/application.h"
#include "platform/foundation/strings.h"

namespace {

// The list sits under the 46-point top bar and slides up to 20 while the search bar is edited. Its
// height is the screen height minus 70.
constexpr double kListWidth = 320;
constexpr double kListTop = 46;
constexpr double kListSearchingTop = 20;
constexpr double kListBottomMargin = 70;
constexpr double kResultsTop = 20;
constexpr double kSearchBarHeight = 44;
constexpr double kSearchBarGrey = 230.0 / 255.0;

// Read on each call, so the list and results heights follow the main screen's current bounds.
double screenHeight() { return UIScreen::mainScreen().bounds().height; }

// The text of a terminated field, or none when its bytes are not UTF-8.
std::optional<std::string> utf8Field(const char* field, size_t size) {
  // strnlen stops at the field's size, so a field without a terminator is read as its full N bytes
  // and never past them.
  const std::string s(field, strnlen(field, size));
  UErrorCode err = U_ZERO_ERROR;
  int32_t units = 0;
  // A preflight call with no buffer and zero capacity only measures. Valid input reports
  // U_BUFFER_OVERFLOW_ERROR because it needs room, so that error counts as success. Any other
  // failure, such as bytes that are not UTF-8, gives none.
  u_strFromUTF8(nullptr, 0, &units, s.data(), static_cast<int32_t>(s.size()), &err);
  if (U_FAILURE(err) && err != U_BUFFER_OVERFLOW_ERROR) return std::nullopt;
  return s;
}

// N comes from the array's type, so callers cannot pass a bound that differs from the field.
template <size_t N>
std::optional<std::string> utf8Field(const char (&field)[N]) {
  return utf8Field(field, N);
}

// QVLanRowFromReply stores the count as an integer. A row whose count entry is text is converted
// with integerValue.
int64_t channelCount(const PlistValue& row) {
  const PlistValue& v = row.at(kLanChannels);
  return v.type() == PlistValue::Type::Integer ? v.asInteger() : integerValue(v.asString());
}

// call_once registers the builder only once, however many pages are made. The builder sizes the
// root to the screen and adds the 46-point bar with back and WiFi buttons, the WiFi button 55
// points from the right edge. The table goes below the bar.
void registerLanNib() {
  static std::once_flag once;
  std::call_once(once, [] {
    UIViewController::registerNib(kLanDeviceNib, [](UIViewController&, UIView& root) {
      const CGRect s = UIScreen::mainScreen().bounds();
      root.setFrame({0, 0, s.width, s.height});
      auto bar = addOutlet<UIView>(root, "topBar", {0, 0, s.width, kListTop});
      // The app's back picture, as on the other pages' bars.
      auto back = addOutlet<UIButton>(*bar, "btnBack", {5, 8, 50, 30});
      back->setImage(UIImage::imageNamed("camera list_title_back_nor.png"), UIControlStateNormal);
      back->setImage(UIImage::imageNamed("camera list_title_back_press.png"),
                     UIControlStateHighlighted);
      addOutlet<UIButton>(*bar, "btnWifi", {s.width - 55, 8, 50, 30})
          ->setTitle("WiFi", UIControlStateNormal);
      addOutlet<UITableView>(root, "tableView",
                             {0, kListTop, kListWidth, s.height - kListBottomMargin});
    });
  });
}

}  // namespace

// Every text field must pass utf8Field. One field that is not UTF-8 drops the whole answer.
std::optional<PlistValue> QVLanRowFromReply(const _LAN_DEVICE_SEARCH_RES& r) {
  auto sn = utf8Field(r.sn);
  auto ip = utf8Field(r.ip);
  auto name = utf8Field(r.dev_name);
  auto channels = utf8Field(r.channel_name);
  if (!sn || !ip || !name || !channels) return std::nullopt;
  uint16_t port = 0;
  uint32_t count = 0;
  // Copying out of the packed record avoids reading the port and count through possibly unaligned
  // members.
  std::memcpy(&port, &r.port, sizeof port);  // packed record
  std::memcpy(&count, &r.video_channel, sizeof count);
  char portText[16];
  // A uint16_t has at most five decimal digits, so the 16-byte buffer always holds the text, for
  // example "8000".
  std::snprintf(portText, sizeof portText, "%d", static_cast<int>(port));
  // Entry order follows the row layout the rest of the page reads by index. The count stays an
  // integer entry.
  return PlistValue::array({PlistValue::string(*sn), PlistValue::string(*ip),
                            PlistValue::string(portText), PlistValue::string(*name),
                            PlistValue::integer(count), PlistValue::string(*channels)});
}

// Shared so the SDK's raw user pointer, the background close and the queued main-thread blocks can
// outlive the page. The page is held weakly, so answers never keep it alive.
struct QVLANDeviceController::SearchSink {
  std::weak_ptr<QVLANDeviceController> page;
  // Cleared when the page goes off screen: later answers, and those still
  // on their way to the main thread, are dropped.
  std::shared_ptr<std::atomic<bool>> open = std::make_shared<std::atomic<bool>>(true);
  // Taken once when the sink is made. Start, stop and close each check it for null.
  std::shared_ptr<SdkPort> port = sdkPort();
};

QVLANDeviceController::QVLANDeviceController(std::string nibName)
    : UIViewController(std::move(nibName)) {
  registerLanNib();
}

QVLANDeviceController::~QVLANDeviceController() {
  // Taken so the teardown cannot interleave with a start or stop on a background thread. Nothing
  // is done when no search is open.
  std::lock_guard<std::mutex> l(search_m_);
  if (!lan_handle_ || !sink_) return;
  // A page dropped while searching: the close blocks, so it runs elsewhere;
  // the sink's data stays until it has returned.
  sink_->open->store(false);
  // The handle and the sink are captured by value. The sink that the SDK's user pointer names
  // therefore lives until the close has returned.
  performSelectorInBackground("lan search close", [h = lan_handle_, sink = sink_] {
    if (sink->port) sink->port->lan_search_close(h);
  });
  lan_handle_ = nullptr;
}

void* QVLANDeviceController::lan_handle() const {
  // Read under the lock because start and stop write the handle from background threads.
  std::lock_guard<std::mutex> l(search_m_);
  return lan_handle_;
}

// ---- view

void QVLANDeviceController::viewDidLoad() {
  auto root = view();
  // From iOS 7 on, the bounds origin moves 20 points up, the same shift that applyPatrolPageLook
  // makes.
  if (isIOS7OrLater()) {
    CGRect b = root->bounds();
    b.y -= 20;
    root->setBounds(b);
  }
  tableView = outlet<UITableView>(*root, "tableView");
  btnBack = outlet<UIButton>(*root, "btnBack");
  // Handlers capture only a weak pointer, so the buttons never keep the page alive. A tap after
  // the page is gone does nothing.
  auto self = std::static_pointer_cast<QVLANDeviceController>(shared_from_this());
  std::weak_ptr<QVLANDeviceController> weak = self;
  if (btnBack)
    btnBack->addTarget(
        [weak](UIControl&) {
          if (auto p = weak.lock()) p->pushBack();
        },
        UIControlEventTouchUpInside);
  if (auto wifi = outlet<UIButton>(*root, "btnWifi"))
    wifi->addTarget(
        [weak](UIControl&) {
          if (auto p = weak.lock()) p->SetWifiClickedAction();
        },
        UIControlEventTouchUpInside);
  if (tableView) {
    tableView->setDataSource(std::weak_ptr<UITableViewDataSource>(self));
    tableView->setDelegate(std::weak_ptr<UITableViewDelegate>(self));
  }
  {
    // A fresh sink with its open flag set exists before the start is dispatched, so StartSearchDev
    // finds it. No handle is carried over.
    std::lock_guard<std::mutex> l(search_m_);
    lan_handle_ = nullptr;
    sink_ = std::make_shared<SearchSink>();
    sink_->page = self;
  }
  deviceByLAN_.clear();
  resultsData_.clear();
  selectedDevice_ = PlistValue::array();
  initMysearchBarAndMysearchDisPlay();
  // The start blocks in the SDK, so it runs on a global queue. The strong capture keeps the page
  // alive until it returns.
  dispatch_async(dispatch_get_global_queue(0, 0), [self] { self->StartSearchDev(); });
}

void QVLANDeviceController::viewWillAppear(bool) {
  UIApplication::sharedApplication().setStatusBarHidden(false);
  UIApplication::sharedApplication().setStatusBarStyle(UIStatusBarStyleLightContent);
}

void QVLANDeviceController::viewWillDisappear(bool) {
  // Set on the main thread (where the sink was made), without waiting for
  // a start that may be blocked in the SDK.
  stopped_ = true;
  if (sink_) sink_->open->store(false);
  auto self = std::static_pointer_cast<QVLANDeviceController>(shared_from_this());
  // The close blocks, so the stop runs off the main thread, as the start does.
  dispatch_async(dispatch_get_global_queue(0, 0), [self] { self->StopSearchDev(); });
}

void QVLANDeviceController::initMysearchBarAndMysearchDisPlay() {
  // The bar becomes the table's header. The search display's results table is framed from y 20 to
  // the screen bottom.
  searchBar = std::make_shared<UISearchBar>(CGRect{0, 0, kListWidth, kSearchBarHeight});
  searchBar->setOutletName("searchBar");
  searchBar->setPlaceholder(kLanSearchPlaceholder);
  searchBar->setAutocapitalizationType(UITextAutocapitalizationTypeNone);
  // imageWithColor returns an image named after the colour and size.
  searchBar->setBackgroundImage(
      imageWithColor(UIColor::colorWithRed(kSearchBarGrey, kSearchBarGrey, kSearchBarGrey, 1),
                     {searchBar->frame().width, kSearchBarHeight}));
  auto self = std::static_pointer_cast<QVLANDeviceController>(shared_from_this());
  searchBar->setDelegate(self);
  if (tableView) tableView->setTableHeaderView(searchBar);
  // The page serves as the search display's delegate and as the results table's data source and
  // delegate. The same table methods answer both tables, and rowsOf tells them apart.
  searchDisplayController = UISearchDisplayController::initWithSearchBar(searchBar, self);
  searchDisplayController->setDelegate(self);
  searchDisplayController->setSearchResultsDataSource(self);
  searchDisplayController->setSearchResultsDelegate(self);
  auto results = searchDisplayController->searchResultsTableView();
  results->setOutletName("searchResultsTableView");
  results->setFrame({0, kResultsTop, kListWidth, screenHeight() - kResultsTop});
}

// The name encodes the colour and size to three decimals. For the search bar's grey, 230/255 ≈
// 0.902, and its 320 by 44 size, the name is "color(0.902,0.902,0.902,1.000) 320x44".
std::shared_ptr<UIImage> QVLANDeviceController::imageWithColor(UIColor color, CGSize size) {
  char name[96];
  std::snprintf(name, sizeof name, "color(%.3f,%.3f,%.3f,%.3f) %.0fx%.0f", color.red, color.green,
                color.blue, color.alpha, size.width, size.height);
  return std::make_shared<UIImage>(name);
}

void QVLANDeviceController::pushBack() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

// ---- the search

void QVLANDeviceController::StartSearchDev() {
  // Each guard is checked under the lock. A start after a stop, a second start while a handle is
  // open, or a start without a sink or port returns at once.
  std::lock_guard<std::mutex> l(search_m_);
  if (stopped_ || lan_handle_ || !sink_ || !sink_->port) return;
  lan_search_param param;
  // Zeroed so every field not set below is zero.
  std::memset(&param, 0, sizeof param);
  param.mode = kLanSearchModeBoth;
  param.sink = &QVLANDeviceController::lanResult;
  // The SDK gets a raw pointer. sink_, and later the destructor's close block, keep the sink alive
  // while the search can still call back.
  param.user = sink_.get();
  void* handle = nullptr;
  // A failed open (no usable network) leaves the list empty, silently.
  if (sink_->port->lan_search_open(&param, &handle) != 0 || !handle) return;
  lan_handle_ = handle;
  // The probe goes out only after the handle is stored, so a stop that takes the lock next can
  // close it.
  sink_->port->lan_search_probe(handle);
}

void QVLANDeviceController::StopSearchDev() {
  std::lock_guard<std::mutex> l(search_m_);
  // Set even when no search is open, so a start that runs later is refused.
  stopped_ = true;
  if (!lan_handle_) return;
  if (sink_) sink_->open->store(false);
  // The close happens under the lock. A start waiting on the lock then sees stopped_ and no
  // handle.
  if (sink_ && sink_->port) sink_->port->lan_search_close(lan_handle_);
  lan_handle_ = nullptr;
}

void QVLANDeviceController::lanResult(void* user, _LAN_DEVICE_SEARCH_RES result, int code) {
  // Static so it can serve as the SDK's plain sink. It runs on the SDK's thread and drops answers
  // with a nonzero code, a null user, or a closed sink.
  auto* sink = static_cast<SearchSink*>(user);
  if (code != 0 || !sink || !sink->open->load()) return;
  auto row = QVLanRowFromReply(result);
  if (!row) return;
  // The rows belong to the main thread; the answer is only handed over.
  performSelectorOnMainThread(
      [page = sink->page, open = sink->open, row = std::move(*row)]() mutable {
        auto p = page.lock();
        if (p && open->load()) p->addDevToArray(std::move(row));
      },
      false);
}

void QVLANDeviceController::addDevToArray(PlistValue row) {
  // Rows are compared whole, so a device that answers both the broadcast and the multicast with
  // the same fields gives one row.
  if (std::find(deviceByLAN_.begin(), deviceByLAN_.end(), row) == deviceByLAN_.end())
    deviceByLAN_.push_back(std::move(row));
  if (tableView) tableView->reloadData();
}

// ---- the lists

const std::vector<PlistValue>& QVLANDeviceController::rowsOf(const UITableView& table) const {
  // The results table is recognised by identity. Any other table, including the page's list, gets
  // every device.
  const bool results =
      searchDisplayController && &table == searchDisplayController->searchResultsTableView().get();
  return results ? resultsData_ : deviceByLAN_;
}

int64_t QVLANDeviceController::numberOfRowsInSection(UITableView& table, int64_t) {
  // The results table's frame is reset each time its row count is asked for.
  if (searchDisplayController && &table == searchDisplayController->searchResultsTableView().get())
    table.setFrame({0, kResultsTop, kListWidth, screenHeight() - kResultsTop});
  return static_cast<int64_t>(rowsOf(table).size());
}

std::shared_ptr<UITableViewCell> QVLANDeviceController::cellForRowAtIndexPath(UITableView& table,
                                                                              NSIndexPath path) {
  auto cell = table.dequeueReusableCellWithIdentifier(kLanDeviceCellId);
  if (!cell)
    cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, kLanDeviceCellId);
  auto content = cell->contentView();
  // Views added to a reused cell go; its own name label and icon stay, or
  // the name would be written into a label no longer shown.
  const std::shared_ptr<UIView> label = cell->textLabel(), icon = cell->imageView();
  for (auto& v : std::vector<std::shared_ptr<UIView>>(content->subviews()))
    if (v != label && v != icon) v->removeFromSuperview();
  const auto& rows = rowsOf(table);
  // For an index outside the chosen list, the cell is returned with its added views removed and no
  // new text set.
  if (path.row < 0 || static_cast<size_t>(path.row) >= rows.size()) return cell;
  const PlistValue& row = rows[static_cast<size_t>(path.row)];
  cell->textLabel()->setText(row.at(kLanName).asString());
  // One channel, or none, shows the camera icon. Two or more show the recorder icon, matching the
  // single-channel branch of selection.
  cell->imageView()->setImage(
      UIImage::imageNamed(channelCount(row) < 2 ? kLanCameraIcon : kLanRecorderIcon));
  return cell;
}

void QVLANDeviceController::didSelectRowAtIndexPath(UITableView& table, NSIndexPath path) {
  table.deselectRowAtIndexPath(path, true);
  const auto& rows = rowsOf(table);
  if (path.row < 0 || static_cast<size_t>(path.row) >= rows.size()) return;
  selectedDevice_ = rows[static_cast<size_t>(path.row)];
  // Fewer than two channels opens the player on channel 0 with no sheet.
  if (channelCount(selectedDevice_) < 2) {
    openPlayer(0);
    return;
  }
  const std::string name = selectedDevice_.at(kLanName).asString();
  auto self = std::static_pointer_cast<QVLANDeviceController>(shared_from_this());
  auto sheet = std::make_shared<UIActionSheet>(name, std::weak_ptr<UIActionSheetDelegate>(self));
  // The cancel button comes first, so channel n is button n + 1.
  sheet->setCancelButtonIndex(sheet->addButtonWithTitle(kLanCancelTitle));
  for (const auto& channel : QVLanChannelNames(selectedDevice_.at(kLanChannelList).asString()))
    sheet->addButtonWithTitle(channel.value_or(name));
  sheet->showInView(view());
}

void QVLANDeviceController::clickedButtonAtIndex(UIActionSheet& sheet, int64_t index) {
  // With cancel at button 0, button 3 means channel 2. Channel names are rebuilt from the same
  // text, so their positions match the sheet's buttons.
  if (index == sheet.cancelButtonIndex() || index < 1) return;
  const auto names = QVLanChannelNames(selectedDevice_.at(kLanChannelList).asString());
  const size_t channel = static_cast<size_t>(index - 1);
  if (channel >= names.size()) return;
  if (names[channel]) {
    // Only a named channel replaces the display name, in a copy of the selected row. The player
    // then receives the channel's name.
    PlistValue::Array row = selectedDevice_.asArray();
    if (row.size() > kLanName) row[kLanName] = PlistValue::string(*names[channel]);
    selectedDevice_ = PlistValue::array(std::move(row));
  }
  openPlayer(static_cast<int64_t>(channel));
}

void QVLANDeviceController::openPlayer(int64_t channel) {
  auto player = std::make_shared<QVPlayerViewController>(kPlayerNibIphone5);
  player->setChannelID(channel);
  player->setVideoByLanArray(selectedDevice_);
  // The player gets the chosen row and a copy of every row found, not the filtered results.
  player->setLanTotalArray(PlistValue::array(deviceByLAN_));
  if (auto nav = navigationController()) nav->pushViewController(player, true);
}

// ---- the search bar

void QVLANDeviceController::searchBarTextDidBeginEditing(UISearchBar& bar) {
  bar.setShowsCancelButton(true, true);
  // The cancel button exists only after it is shown, so it is retitled here.
  if (auto cancel = bar.cancelButton()) cancel->setTitle(kLanCancelTitle, UIControlStateNormal);
}

void QVLANDeviceController::slideTable(double top) {
  auto table = tableView;
  if (!table) return;
  // Only the top changes. The height stays the screen height minus 70, and the table is captured
  // so the animation holds it.
  const double height = screenHeight() - kListBottomMargin;
  UIView::animateWithDuration(kLanSlideSeconds, [table, top, height] {
    table->setFrame({0, top, kListWidth, height});
  });
}

bool QVLANDeviceController::searchBarShouldBeginEditing(UISearchBar&) {
  slideTable(kListSearchingTop);
  return true;
}

bool QVLANDeviceController::searchBarShouldEndEditing(UISearchBar&) {
  slideTable(kListTop);
  return true;
}

bool QVLANDeviceController::shouldReloadTableForSearchString(UISearchDisplayController&,
                                                             const std::string& text) {
  // Scope is ignored by the filter.
  filterContentForSearchText(text, "");
  return true;
}

bool QVLANDeviceController::shouldReloadTableForSearchScope(UISearchDisplayController&, int64_t) {
  filterContentForSearchText(searchBar ? searchBar->text() : "", "");
  return true;
}

void QVLANDeviceController::filterContentForSearchText(const std::string& text,
                                                       const std::string&) {
  // Case-sensitive, on the display name and the serial number.
  resultsData_.clear();
  // find with an empty text returns 0, so an empty search keeps every row. Rows keep their order
  // in the full list.
  for (const auto& row : deviceByLAN_)
    if (row.at(kLanName).asString().find(text) != std::string::npos ||
        row.at(kLanSerial).asString().find(text) != std::string::npos)
      resultsData_.push_back(row);
}
