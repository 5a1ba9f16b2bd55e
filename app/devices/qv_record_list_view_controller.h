// The recordings page: the phone's own ".qvv" recordings (played and
// deleted here) and, with the right to, the account's tree from which a
// device or recorder channel is picked for a search on the device.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/devices/qv_record_device_list.h"
#include "app/devices/qv_tree_view_node.h"
#include "platform/core/notification.h"
#include "platform/ui/segmented_control.h"

// Default nib name, and also the key under which the constructor registers the layout.
constexpr const char* kRecordListNib = "QVRecordListViewController";
// The rights bit (by value) that shows the remote side.
constexpr int64_t kRightRemoteRecords = 0x4;
// Stored without the leading dot; `localFileList` adds the dot when it compares.
constexpr const char* kLocalRecordExtension = "qvv";

class QVRecordListViewController : public UIViewController,
                                   public UITableViewDataSource,
                                   public UITableViewDelegate,
                                   public UIActionSheetDelegate,
                                   public QVSelectedRecordDateViewDelegate {
 public:
  explicit QVRecordListViewController(std::string nibName = kRecordListNib);
  ~QVRecordListViewController() override;

  // Rights mask tested against `kRightRemoteRecords` in `segAction`. The default 0 refuses the
  // remote tab.
  void setDeviceActor(int64_t actor) { deviceActor_ = actor; }
  int64_t deviceActor() const { return deviceActor_; }
  const std::vector<std::string>& localRecordList() const { return localRecordList_; }
  // Top-level rows in display order, each group holding its children.
  const QVTreeViewNodeList& treeNodes() const { return treeNodes_; }
  // Rows actually shown: each top-level node, followed by its children when it is expanded.
  const QVTreeViewNodeList& remoteNodeList() const { return remoteNodeList_; }

  void initLoadLocalData();
  void initRemoteNodeData();
  void fillNodesArray();
  void fillDisplayArray();
  void fillNodeWithChildrenArray(const QVTreeViewNodeList& nodes);
  // Names in `dir` with the extension, by name, later names first.
  static std::vector<std::string> localFileList(const std::string& extension,
                                                const std::string& dir);
  // The note is not read, so an empty notification can be passed to force a rebuild.
  void expandAndCloseList(const NSNotification& note);
  void segAction();
  void btnGoBack();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  int64_t numberOfRowsInSection(UITableView&, int64_t) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView&, NSIndexPath) override;
  void didSelectRowAtIndexPath(UITableView&, NSIndexPath) override;
  double heightForRowAtIndexPath(UITableView&, NSIndexPath) override;
  UITableViewCellEditingStyle editingStyleForRowAtIndexPath(UITableView&, NSIndexPath) override;
  void commitEditingStyle(UITableView&, UITableViewCellEditingStyle, NSIndexPath) override;
  void clickedButtonAtIndex(UIActionSheet& sheet, int64_t index) override;
  void getSelectedRecordInfo(QVSelectedRecordDateView& criteria) override;

  std::shared_ptr<UISegmentedControl> segControl;
  std::shared_ptr<UITableView> localRecordTableView, remoteNodeListTableView;
  std::shared_ptr<UIButton> btnBack;

 private:
  // Tells the tables apart by identity, because both share this page as source and delegate.
  bool isLocal(const UITableView& table) const { return &table == localRecordTableView.get(); }
  void removeObserver();

  int64_t deviceActor_ = 0;
  std::vector<std::string> localRecordList_;
  QVTreeViewNodeList treeNodes_, remoteNodeList_;
  // 0 means no observer is registered.
  NSNotificationCenter::Token observer_ = 0;
  // Keeps the chosen recorder and its channels between the sheet opening and the sheet's answer.
  QVRecordChannelChoice choice_;
};
