// The devices and sub-groups of one group, each with its online count, from
// which the user picks a device or a recorder channel to search for
// recordings.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "app/devices/qv_record_node_cell.h"
#include "app/devices/qv_selected_record_date_view.h"
#include "app/shell/qv_obj_node.h"
#include "platform/ui/action_sheet.h"
#include "platform/ui/table.h"

constexpr const char* kRecordDeviceListNib = "QVRecordDeviceListViewController";

// One recorder channel while the user chooses it.
struct QVChannelObject {
  std::string channelIndex;  // decimal text
  std::string channelName;
  bool isChannelOnline = false;
};

// A recorder's channels sorted by their numbers.
std::vector<QVChannelObject> QVRecorderChannels(SdkPort& port, void* recorder);
// Shows the criteria page for `node` over `presenter`.
void presentRecordCriteria(UIViewController& presenter,
                           std::weak_ptr<QVSelectedRecordDateViewDelegate> delegate,
                           const std::string& channelId, void* node);
// A record-node row's cell for a display node: its name and online count.
std::shared_ptr<UITableViewCell> recordNodeCell(UITableView& table,
                                                std::shared_ptr<QVTreeViewNode> node);
void recordToast(const std::string& text);
// The black strip under the status bar, and the view moved below it.
void recordPageLoaded(UIView& root);
// Light status bar, no loading rotation, no navigation bar, portrait.
void recordPageAppearing(UIViewController& page);

// What a record page does with a chosen device or recorder: a device's
// criteria page, a recorder's channel sheet and the criteria page for the
// channel chosen in it, or the offline message.
class QVRecordChannelChoice {
 public:
  // False for nodes that are neither devices nor recorders.
  bool choose(UIViewController& page, std::weak_ptr<QVSelectedRecordDateViewDelegate> delegate,
              std::weak_ptr<UIActionSheetDelegate> sheetDelegate, SdkPort& port, void* node,
              const std::string& sheetTitle);
  void answer(UIViewController& page, std::weak_ptr<QVSelectedRecordDateViewDelegate> delegate,
              UIActionSheet& sheet, int64_t index);
  const std::vector<QVChannelObject>& channels() const { return channels_; }

 private:
  void* recorder_ = nullptr;
  std::vector<QVChannelObject> channels_;
};

class QVRecordDeviceListViewController : public UIViewController,
                                         public UITableViewDataSource,
                                         public UITableViewDelegate,
                                         public UIActionSheetDelegate,
                                         public QVSelectedRecordDateViewDelegate {
 public:
  explicit QVRecordDeviceListViewController(std::string nibName = kRecordDeviceListNib);

  void setDevArray(QVObjNodeList rows) { devArray_ = std::move(rows); }
  const QVObjNodeList& devArray() const { return devArray_; }
  void setNode(void* node) { node_ = node; }
  const std::vector<QVChannelObject>& channelsArray() const { return choice_.channels(); }
  void goBackAction();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  int64_t numberOfRowsInSection(UITableView&, int64_t) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView&, NSIndexPath) override;
  void didSelectRowAtIndexPath(UITableView&, NSIndexPath) override;
  double heightForRowAtIndexPath(UITableView&, NSIndexPath) override;
  void clickedButtonAtIndex(UIActionSheet& sheet, int64_t index) override;
  void getSelectedRecordInfo(QVSelectedRecordDateView& criteria) override;

  std::shared_ptr<UITableView> deviceListTableView;
  std::shared_ptr<UIButton> btnGoBack;

 private:
  QVObjNodeList devArray_;
  void* node_ = nullptr;
  QVRecordChannelChoice choice_;
};
