/*
 * Lists an all-devices row plus one row per device from the app delegate, each pairing a shown
 * name with its serial number. A search bar above the list feeds a display controller that shows
 * name matches in a second table. Every table callback picks its rows through rowsOf, which
 * compares the calling table's address with the search results table, so one controller serves
 * both tables. Choosing a row posts kDeviceChangedNotification with that row's name and serial
 * number, then pops the page. viewDidLoad must create the table before the search bar, because the
 * bar is installed as the table's header view.
 */
#include "app/patrol/qv_patrol_select_controller.h"

#include <cstdio>

#include "app/shell/qv_app_delegate.h"
#include "app/shell/screen_rules.h"
#include "platform/core/notification.h"
#include "platform/core/thread.h"

namespace {

constexpr double kChooserWidth = 320;
constexpr double kChooserBottomMargin = 70;
constexpr double kSearchBarHeight = 44;
// The back button, between the status bar strip and the list.
constexpr double kBackTop = 20;
constexpr double kBackWidth = 60;
constexpr double kSearchBarGrey = 230.0 / 255.0;
constexpr const char* kCellIdentifier = "cell_identifier";
constexpr const char* kCameraIcon = "camera list_list_camera_icon_online.png";
constexpr const char* kAllDevicesIcon = "camera list_list_folder_icon_online";

// Read on every call, so list heights follow the main screen's bounds at the time.
double screenHeight() { return UIScreen::mainScreen().bounds().height; }

// Calls one SDK getter through a member pointer. A missing port, a null node, a non-zero return or
// null text each give an empty string, so a device whose name can't be read still gets a row with
// an empty name.
std::string textOf(int (SdkPort::*get)(void*, char**), void* node) {
  auto port = sdkPort();
  char* text = nullptr;
  if (!port || !node || ((*port).*get)(node, &text) != 0 || !text) return {};
  return text;
}

// The first button among the views, or among those of the first view.
std::shared_ptr<UIButton> firstButtonIn(UIView& view) {
  // Checks direct subviews first, then only one level into the first subview. Buttons nested
  // deeper are not found.
  for (auto& v : view.subviews())
    if (auto b = std::dynamic_pointer_cast<UIButton>(v)) return b;
  if (!view.subviews().empty())
    for (auto& v : view.subviews().front()->subviews())
      if (auto b = std::dynamic_pointer_cast<UIButton>(v)) return b;
  return nullptr;
}

}  // namespace

QVPatrolSelectController::QVPatrolSelectController(std::string nibName)
    : UIViewController(std::move(nibName)) {}

void QVPatrolSelectController::viewDidLoad() {
  initDataSource();
  initTableView();
  initMysearchBarAndMysearchDisPlay();
  // The navigation bar is hidden: the page's own back button leaves it
  // without a choice.
  backButton = UIButton::buttonWithType(UIButtonTypeCustom);
  // The button spans from kBackTop down to the list's top, so 20 to 50 gives a height of 30.
  backButton->setFrame({0, kBackTop, kBackWidth, kChooserListTop - kBackTop});
  backButton->setOutletName("backButton");
  backButton->setTitle("返回", UIControlStateNormal);
  std::weak_ptr<QVPatrolSelectController> weak =
      std::static_pointer_cast<QVPatrolSelectController>(shared_from_this());
  backButton->addTarget(
      [weak](UIControl&) {
        if (auto p = weak.lock()) p->pushBack();
      },
      UIControlEventTouchUpInside);
  view()->addSubview(backButton);
}

void QVPatrolSelectController::viewWillAppear(bool) {
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
}

void QVPatrolSelectController::initDataSource() {
  // The all-devices row carries an empty serial number. That empty value is what the counting page
  // receives as its sn, which is the same as its starting value.
  rows_ = {{kAllDevicesName, ""}};
  deviceInformation_ = {{kAllDevicesName, ""}};
  auto app = QVAppDelegate::sharedAppDelegate();
  // Without an app delegate, only the all-devices row remains.
  if (!app) return;
  for (const auto& node : app->AllDevice()) {
    void* handle = node->getNodeHandel();
    std::string sn = textOf(&SdkPort::node_get_sn, handle);
    std::string name = textOf(&SdkPort::node_get_name, handle);
    // The map holds one serial number per name, so a later device with the same name overwrites an
    // earlier one, while rows_ keeps both.
    deviceInformation_[name] = sn;
    // Each row keeps its own device's number, so equal names stay apart.
    rows_.emplace_back(std::move(name), std::move(sn));
  }
}

void QVPatrolSelectController::initTableView() {
  tableView = std::make_shared<UITableView>(
      CGRect{0, kChooserListTop, kChooserWidth, screenHeight() - kChooserBottomMargin});
  tableView->setOutletName("tableView");
  tableView->setBackgroundColor(UIColor::whiteColor());
  if (isIOS7OrLater()) tableView->setSeparatorStyle(UITableViewCellSeparatorStyleSingleLine);
  tableView->setShowsVerticalScrollIndicator(false);
  // The controller is both data source and delegate here. The same controller also serves the
  // search results table, with rowsOf telling the two apart.
  auto self = std::static_pointer_cast<QVPatrolSelectController>(shared_from_this());
  tableView->setDataSource(self);
  tableView->setDelegate(self);
  view()->addSubview(tableView);
  if (auto nav = navigationController()) nav->setNavigationBarHidden(true);
  applyPatrolPageLook(*view());
}

void QVPatrolSelectController::initMysearchBarAndMysearchDisPlay() {
  mySearchBar = std::make_shared<UISearchBar>(CGRect{0, 0, kChooserWidth, kSearchBarHeight});
  mySearchBar->setOutletName("mySearchBar");
  mySearchBar->setPlaceholder("名称/sn号");
  mySearchBar->setAutocapitalizationType(UITextAutocapitalizationTypeNone);
  mySearchBar->setBackgroundColor(
      UIColor::colorWithRed(kSearchBarGrey, kSearchBarGrey, kSearchBarGrey, 1));
  mySearchBar->setBackgroundImage(
      imageWithColor(UIColor::clearColor(), {mySearchBar->frame().width, kSearchBarHeight}));
  auto self = std::static_pointer_cast<QVPatrolSelectController>(shared_from_this());
  mySearchBar->setDelegate(self);
  // As the header view, the search bar scrolls with the list. This is why tableView must already
  // exist when this method runs.
  tableView->setTableHeaderView(mySearchBar);
  mySearchDisplayController = UISearchDisplayController::initWithSearchBar(mySearchBar, self);
  mySearchDisplayController->setDelegate(self);
  mySearchDisplayController->setSearchResultsDataSource(self);
  mySearchDisplayController->setSearchResultsDelegate(self);
  auto results = mySearchDisplayController->searchResultsTableView();
  results->setOutletName("searchResultsTableView");
  // Results start at kChooserSearchingTop, the same top the list slides to while the bar is
  // editing.
  results->setFrame(
      {0, kChooserSearchingTop, kChooserWidth, screenHeight() - kChooserSearchingTop});
}

std::shared_ptr<UIImage> QVPatrolSelectController::imageWithColor(UIColor color, CGSize size) {
  // The image is named from the colour components and the rounded size. For example, components 1,
  // 0.5, 0, 1 at 320x44 give color(1.000,0.500,0.000,1.000) 320x44. snprintf cuts the text off at
  // 95 characters.
  char name[96];
  std::snprintf(name, sizeof name, "color(%.3f,%.3f,%.3f,%.3f) %.0fx%.0f", color.red, color.green,
                color.blue, color.alpha, size.width, size.height);
  return std::make_shared<UIImage>(name);
}

void QVPatrolSelectController::pushBack() {
  if (auto nav = navigationController()) nav->popViewControllerAnimated(true);
}

void QVPatrolSelectController::moveList(double top) {
  auto table = tableView;
  // The closure copies the table pointer, so the animation keeps the table alive without capturing
  // the controller.
  UIView::animateWithDuration(kChooserSlideSeconds, [table, top] {
    CGRect f = table->frame();
    f.y = top;
    table->setFrame(f);
  });
}

bool QVPatrolSelectController::searchBarShouldBeginEditing(UISearchBar& bar) {
  // Showing the cancel button first lets firstButtonIn find it for retitling.
  bar.setShowsCancelButton(true, true);
  if (auto cancel = firstButtonIn(bar)) cancel->setTitle("取消", UIControlStateNormal);
  // Slides the list up from 50 to 20, and returning true lets editing begin.
  moveList(kChooserSearchingTop);
  return true;
}

void QVPatrolSelectController::searchBarTextDidBeginEditing(UISearchBar& bar) {
  bar.setShowsCancelButton(true, true);
  if (auto cancel = firstButtonIn(bar)) cancel->setTitle("取消", UIControlStateNormal);
}

bool QVPatrolSelectController::searchBarShouldEndEditing(UISearchBar&) {
  // Whenever editing ends, the list slides back to y 50.
  moveList(kChooserListTop);
  return true;
}

bool QVPatrolSelectController::shouldReloadTableForSearchString(UISearchDisplayController&,
                                                                const std::string& text) {
  // The scope argument is ignored. Returning true tells the display controller to reload its
  // results table.
  filterContentForSearchText(text, "");
  return true;
}

bool QVPatrolSelectController::shouldReloadTableForSearchScope(UISearchDisplayController&,
                                                               int64_t) {
  // A scope change refilters with the bar's current text. With no bar it uses an empty string,
  // which every name contains.
  filterContentForSearchText(mySearchBar ? mySearchBar->text() : "", "");
  return true;
}

void QVPatrolSelectController::filterContentForSearchText(const std::string& text,
                                                          const std::string&) {
  // Names only, case-sensitive; serial numbers are not searched.
  results_.clear();
  // Matching is by substring anywhere in the name. An empty text gives find a result of 0, so
  // every row, including all devices, is kept.
  for (const auto& row : rows_)
    if (row.first.find(text) != std::string::npos) results_.push_back(row);
}

const std::vector<QVPatrolSelectController::Row>& QVPatrolSelectController::rowsOf(
    const UITableView& table) const {
  // Only the search results table gets results_. Any other table, including tableView, gets the
  // full list.
  const bool results = mySearchDisplayController &&
                       &table == mySearchDisplayController->searchResultsTableView().get();
  return results ? results_ : rows_;
}

int64_t QVPatrolSelectController::numberOfRowsInSection(UITableView& table, int64_t) {
  return static_cast<int64_t>(rowsOf(table).size());
}

std::shared_ptr<UITableViewCell> QVPatrolSelectController::cellForRowAtIndexPath(UITableView& table,
                                                                                 NSIndexPath path) {
  const auto& rows = rowsOf(table);
  auto cell = table.dequeueReusableCellWithIdentifier(kCellIdentifier);
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, kCellIdentifier);
  // An out-of-range row gets back a blank cell instead of indexing past the list.
  if (path.row < 0 || static_cast<size_t>(path.row) >= rows.size()) return cell;
  const std::string& name = rows[static_cast<size_t>(path.row)].first;
  cell->textLabel()->setText(name);
  // The all-devices row is recognised by its name alone, so any row with that name gets the folder
  // icon.
  cell->imageView()->setImage(
      UIImage::imageNamed(name == kAllDevicesName ? kAllDevicesIcon : kCameraIcon));
  return cell;
}

void QVPatrolSelectController::didSelectRowAtIndexPath(UITableView& table, NSIndexPath path) {
  // The highlight is cleared right away, since the page leaves straight after.
  table.deselectRowAtIndexPath(path, true);
  const auto& rows = rowsOf(table);
  if (path.row < 0 || static_cast<size_t>(path.row) >= rows.size()) return;
  const Row row = rows[static_cast<size_t>(path.row)];
  // keep holds the controller alive through the post and the pop. The pop can drop the navigation
  // controller's reference to it.
  auto keep = shared_from_this();
  NSNotificationCenter::defaultCenter().postNotificationName(
      kDeviceChangedNotification, QVDeviceChoice{{row.first, row.second}});
  pushBack();
}

// Returns names only, in row order, with duplicates kept. Serial numbers are dropped.
std::vector<std::string> QVPatrolSelectController::dataArray() const {
  std::vector<std::string> out;
  for (const auto& r : rows_) out.push_back(r.first);
  return out;
}

std::vector<std::string> QVPatrolSelectController::resultsData() const {
  std::vector<std::string> out;
  for (const auto& r : results_) out.push_back(r.first);
  return out;
}
