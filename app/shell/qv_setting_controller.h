// The More tab: entries that open the people counting, traffic statistics,
// record list, photo library, settings and about pages, and the log-out.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "app/shell/qv_later_pages.h"
#include "platform/ui/dialogs.h"
#include "platform/ui/table.h"

// It is its own table data source and delegate, wired in viewDidLoad, and the delegate of the
// log-out sheet that logout creates.
class QVSettingController : public QVTabPage,
                            public UITableViewDataSource,
                            public UITableViewDelegate,
                            public UIActionSheetDelegate {
 public:
  explicit QVSettingController(std::string nibName = "QVSettingController");

  // Takes effect only if set before viewDidLoad, which reads it once to build the rows.
  void setPowerOfPedestrianCounting(bool power) { powerOfPedestrianCounting_ = power; }
  bool powerOfPedestrianCounting() const { return powerOfPedestrianCounting_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  int64_t numberOfRowsInSection(UITableView&, int64_t) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table,
                                                         NSIndexPath path) override;
  double heightForRowAtIndexPath(UITableView&, NSIndexPath) override;
  void didSelectRowAtIndexPath(UITableView& table, NSIndexPath path) override;
  void clickedButtonAtIndex(UIActionSheet& sheet, int64_t index) override;

  void logout();

  // Titles and icon file names in row order. They are always appended together, so both have the
  // same length.
  const std::vector<std::string>& settingListArr() const { return settingListArr_; }
  const std::vector<std::string>& settingImageArr() const { return settingImageArr_; }
  // Null if the nib has no outlet named "tableView".
  std::shared_ptr<UITableView> tableView;
  std::shared_ptr<UIButton> btnLogout;

 private:
  void openEntry(int64_t entry);
  void finishLogout();

  bool powerOfPedestrianCounting_ = false;
  // The first entry shown: 0 with people counting, else 1.
  int64_t firstEntry_ = 1;
  std::vector<std::string> settingListArr_, settingImageArr_;
};
