// The recordings one device (or one recorder channel) keeps in a time span,
// newest first; a row opens the record playback page on the session the
// search ran on. The sessions a search opens stay open while the page lives
// (playback needs them) and are logged out when the page goes.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/devices/qv_selected_record_date_view.h"
#include "app/player/qv_record_video_object.h"
#include "platform/ui/table.h"

constexpr const char* kRemoteRecordListNib = "QVRemoteRecordListViewController";
constexpr const char* kNvsRecordPrefix = "/nvs/";

class SdkPort;

class QVRemoteRecordListViewController : public UIViewController,
                                         public UITableViewDataSource,
                                         public UITableViewDelegate {
 public:
  explicit QVRemoteRecordListViewController(std::string nibName = kRemoteRecordListNib);
  ~QVRemoteRecordListViewController() override;

  void setChannelId(std::string id) { channelId_ = std::move(id); }
  void setStartTime(std::string t) { startTime_ = std::move(t); }
  void setEndTime(std::string t) { endTime_ = std::move(t); }
  void setFileType(int t) { fileType_ = t; }
  void setNodeHandle(void* node) { nodeHandle_ = node; }
  void setConnectMode(int m) { connectMode_ = m; }
  const std::vector<QVRecordVideoObject>& fileList() const { return fileList_; }
  // Device sessions the page's searches opened and it still holds.
  const std::vector<void*>& sessions() const { return sessions_; }

  // Runs the search on a background thread.
  void startSearchFileList();
  void goBackAct();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  int64_t numberOfRowsInSection(UITableView&, int64_t) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView&, NSIndexPath) override;
  void didSelectRowAtIndexPath(UITableView&, NSIndexPath) override;

  std::shared_ptr<UITableView> fileListTableView;
  std::shared_ptr<UIView> activityView;
  std::shared_ptr<UIButton> btnGoBack;

 private:
  struct Criteria {
    std::string channelId, startTime, endTime;
    int fileType = 0;
    void* node = nullptr;
    int connectMode = 0;
  };
  struct Found {
    std::vector<QVRecordVideoObject> records;
    std::vector<void*> sessions;  // logged in by this search
  };
  // One complete query; its session (when the login worked) joins `found`.
  static std::vector<QVRecordVideoObject> loadRecords(SdkPort& port, const Criteria& c,
                                                      std::vector<void*>& sessions);
  static Found searchFileList(SdkPort& port, const Criteria& c);

  std::string channelId_, startTime_, endTime_;
  int fileType_ = 0;
  void* nodeHandle_ = nullptr;
  int connectMode_ = 0;
  std::vector<QVRecordVideoObject> fileList_;  // main thread
  std::vector<void*> sessions_;                // main thread
};

// What the record device list and the record list page do when the user
// confirms the criteria: push the search on `nav`, start it, dismiss the
// criteria page.
void pushRemoteRecordSearch(UIViewController& presenter, QVSelectedRecordDateView& criteria);

// Logs the sessions out on a background thread of their own.
void logoutRecordSessions(std::vector<void*> sessions);
