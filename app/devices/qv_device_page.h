// What the device tab and the group page share: the rights mask, the search
// over the whole account, the row actions (channel sheet, opening the
// player, unbinding with its confirmation) and the page's search views.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/devices/qv_player_opening.h"
#include "app/devices/qv_the_project_cell.h"
#include "app/shell/qv_alert_view.h"
#include "app/shell/qv_device_tab_maker.h"
#include "platform/ui/action_sheet.h"
#include "platform/ui/progress_overlay.h"
#include "platform/ui/table.h"

// Bits of the rights mask (bit 0 the least significant).
constexpr int kRightUnbindDevice = 11;
constexpr int kRightReadAlarms = 22;
constexpr int kRightAddDevice = 23;
inline bool hasRight(int64_t actor, int bit) { return (actor >> bit) & 1; }

// How long the unbind overlay shows its success.
constexpr double kUnbindSuccessSeconds = 1.0;

class QVDevicePage : public QVDeviceListPage,
                     public UITableViewDataSource,
                     public UITableViewDelegate,
                     public UITextFieldDelegate,
                     public UIActionSheetDelegate,
                     public QVAlertViewDelegate {
 public:
  explicit QVDevicePage(std::string nibName);
  ~QVDevicePage() override;

  void setDeviceActor(int64_t actor) { deviceActor_ = actor; }
  int64_t deviceActor() const { return deviceActor_; }

  // Search over every group and device of the account (main thread).
  bool isSearching() const { return isSearching_; }
  const QVObjNodeList& searchArray() const { return searchArray_; }
  void resetSearch();
  void handleSearchForTerm(const std::optional<std::string>& text);
  void StartSearchDown();
  void StartSearchUp();
  void CancelSearch();
  void textFieldDidBeginEditing(UITextField&) override;
  bool textFieldShouldReturn(UITextField& field) override;

  // Rows: a swipe offers deletion on devices when the rights allow.
  UITableViewCellEditingStyle editingStyleForRowAtIndexPath(UITableView&, NSIndexPath) override;
  void commitEditingStyle(UITableView&, UITableViewCellEditingStyle, NSIndexPath) override;
  double heightForRowAtIndexPath(UITableView&, NSIndexPath) override { return kDeviceRowHeight; }

  // Confirmation of an unbinding, and the channel sheet.
  void clickedButtonAtIndex(QVAlertView& alert, int64_t index) override;
  void clickedButtonAtIndex(UIActionSheet& sheet, int64_t index) override;
  std::shared_ptr<QVAlertView> deleteAlert() const { return deleteAlert_; }

  // Signs in again and rebuilds the shared mirror off the main thread, then
  // the page's rows; `done` follows on the main thread, however it ended.
  void refreshDeviceList(std::function<void()> done = nullptr);

  // Outlets.
  std::shared_ptr<UIView> search;
  std::shared_ptr<UITextField> textSearch;
  std::shared_ptr<UIImageView> imageSearch;
  std::shared_ptr<UIButton> btnCancelSearch, btnAddDev, btnAlarmCount;

 protected:
  // The page's table, and the node a shown row stands for.
  virtual std::shared_ptr<UITableView> table() const = 0;
  virtual std::shared_ptr<QVObjNode> rowNode(int64_t row) const = 0;
  // After the unbinding call answered, on the main thread.
  virtual void unbindFinished(const std::shared_ptr<QVObjNode>& node, int result) = 0;

  // From iOS 7 on the view's bounds move 20 points up.
  static void clearStatusBar(UIView& root);
  // Takes the outlets both layouts have, and wires the search views.
  void takeCommonOutlets(UIView& root);
  void reloadTable();
  // A flat row of level 1 for a node, drawn like the tree's rows.
  std::shared_ptr<UITableViewCell> flatRowCell(UITableView& table,
                                               const std::shared_ptr<QVObjNode>& node,
                                               const std::string& fallbackName);
  // Channel sheet for an online recorder, else the offline toast.
  void showChannelSheet(const std::shared_ptr<QVObjNode>& device);
  // Pushes the player for a device on `nav`.
  void openPlayer(const std::shared_ptr<QVObjNode>& device, int64_t channel,
                  const std::shared_ptr<UINavigationController>& nav, bool withIndex,
                  bool resetOrientation);
  void confirmUnbind(const std::shared_ptr<QVObjNode>& node);
  static void toast(const std::string& text);

  // Devices also match by their address text.
  bool searchAddress_ = false;
  int64_t deviceActor_ = 0;
  bool isSearching_ = false;
  QVObjNodeList searchArray_;
  std::vector<std::string> GroupKeys, keys;

 private:
  void unbindDevice(const std::shared_ptr<QVObjNode>& node);
  std::shared_ptr<QVAlertView> deleteAlert_;
  std::shared_ptr<QVObjNode> pendingDelete_;
  std::shared_ptr<QVObjNode> sheetDevice_;
  std::vector<int64_t> sheetChannels_;
};

// The page layout both device pages share, with the table outlet named
// `tableOutlet`.
void buildDevicePageLayout(UIView& root, const std::string& tableOutlet);

// The device's position in the shared device list (0 when unknown).
int64_t devCurindexOf(const QVObjNode& node);
// One new node of level 1 per child of `node`, in tree order; `regrouped`
// puts sub-groups first, then online children, then offline ones.
QVObjNodeList SortArrayFromNode(const TreeRef& tree, void* node, bool regrouped);
