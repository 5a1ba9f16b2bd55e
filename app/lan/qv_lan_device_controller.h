// The LAN device page: the devices that answer the LAN search, one row per
// distinct answer, filtered by a search bar; a row opens the live player by
// address, asking for a channel first when the device has several.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/foundation/plist.h"
#include "platform/ui/action_sheet.h"
#include "platform/ui/search_bar.h"
#include "platform/ui/table.h"
#include "platform/ui/view.h"
#include "sdk/interface/qvsdk.h"

constexpr const char* kLanDeviceNib = "QVLANDeviceController";
constexpr const char* kLanDeviceCellId = "kLANDevice";
constexpr const char* kLanCameraIcon = "camera list_list_camera_icon_online.png";
constexpr const char* kLanRecorderIcon = "camera list_list_server_icon_online.png";
constexpr const char* kLanSearchPlaceholder = "名称/sn号";
constexpr const char* kLanCancelTitle = "取消";
// The search asks the SDK for both ways: broadcast and multicast.
constexpr int kLanSearchModeBoth = 3;
// How long the list takes to slide while the search bar is edited.
constexpr double kLanSlideSeconds = 0.5;

// A device row: [serial number, address, port text, display name, channel
// count, channel-name text]; none when a text of the answer is not UTF-8.
std::optional<PlistValue> QVLanRowFromReply(const _LAN_DEVICE_SEARCH_RES& reply);

class QVLANDeviceController : public UIViewController,
                              public UITableViewDataSource,
                              public UITableViewDelegate,
                              public UISearchBarDelegate,
                              public UISearchDisplayDelegate,
                              public UIActionSheetDelegate {
 public:
  explicit QVLANDeviceController(std::string nibName = kLanDeviceNib);
  ~QVLANDeviceController() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  void initMysearchBarAndMysearchDisPlay();
  static std::shared_ptr<UIImage> imageWithColor(UIColor color, CGSize size);

  // The search: started when the view loads, stopped when the page goes off
  // screen, never started again by this page. Blocking; background only.
  void StartSearchDev();
  void StopSearchDev();
  void* lan_handle() const;

  // A row made from an answer, on the main thread: appended unless an equal
  // row is there already; the list is reloaded either way.
  void addDevToArray(PlistValue row);

  // Table (both the page's list and the search results).
  int64_t numberOfRowsInSection(UITableView& table, int64_t section) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table,
                                                         NSIndexPath path) override;
  void didSelectRowAtIndexPath(UITableView& table, NSIndexPath path) override;
  // The channel sheet's answer.
  void clickedButtonAtIndex(UIActionSheet& sheet, int64_t index) override;

  // Search bar.
  void searchBarTextDidBeginEditing(UISearchBar& bar) override;
  bool searchBarShouldBeginEditing(UISearchBar& bar) override;
  bool searchBarShouldEndEditing(UISearchBar& bar) override;
  bool shouldReloadTableForSearchString(UISearchDisplayController&,
                                        const std::string& text) override;
  bool shouldReloadTableForSearchScope(UISearchDisplayController&, int64_t scope) override;
  void filterContentForSearchText(const std::string& text, const std::string& scope);

  void pushBack();
  void SetWifiClickedAction() {}

  // Rows (main thread).
  const std::vector<PlistValue>& deviceByLAN() const { return deviceByLAN_; }
  const std::vector<PlistValue>& resultsData() const { return resultsData_; }
  const PlistValue& selectedDevice() const { return selectedDevice_; }

  std::shared_ptr<UITableView> tableView;
  std::shared_ptr<UISearchBar> searchBar;
  std::shared_ptr<UISearchDisplayController> searchDisplayController;
  std::shared_ptr<UIButton> btnBack;

 private:
  // What the SDK's sink is handed: it outlives the search, and the page may
  // be gone by the time an answer comes.
  struct SearchSink;
  static void lanResult(void* user, _LAN_DEVICE_SEARCH_RES result, int code);
  const std::vector<PlistValue>& rowsOf(const UITableView& table) const;
  void openPlayer(int64_t channel);
  void slideTable(double top);

  std::vector<PlistValue> deviceByLAN_;
  std::vector<PlistValue> resultsData_;
  PlistValue selectedDevice_ = PlistValue::array();

  // The search's state; start and stop may run on different threads.
  mutable std::mutex search_m_;
  void* lan_handle_ = nullptr;
  std::atomic<bool> stopped_{false};  // once stopped, this page searches no more
  std::shared_ptr<SearchSink> sink_;
};
