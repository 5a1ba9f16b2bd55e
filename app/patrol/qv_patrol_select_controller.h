// The camera chooser: "所有设备" and the account's device names, with a
// search by name. A choice is announced with kDeviceChangedNotification,
// then the page pops itself.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "app/patrol/patrol_pages.h"
#include "platform/ui/search_bar.h"
#include "platform/ui/table.h"
#include "platform/ui/view.h"

constexpr const char* kAllDevicesName = "所有设备";
// Where the list starts, and where it goes while searching.
constexpr double kChooserListTop = 50;
constexpr double kChooserSearchingTop = 20;
constexpr double kChooserSlideSeconds = 0.5;

class QVPatrolSelectController : public UIViewController,
                                 public UITableViewDataSource,
                                 public UITableViewDelegate,
                                 public UISearchBarDelegate,
                                 public UISearchDisplayDelegate {
 public:
  // A row: the name shown and the serial number it stands for.
  using Row = std::pair<std::string, std::string>;

  explicit QVPatrolSelectController(std::string nibName = "QVPatrolSelectController");

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void initDataSource();
  void initTableView();
  void initMysearchBarAndMysearchDisPlay();
  void filterContentForSearchText(const std::string& text, const std::string& scope);
  static std::shared_ptr<UIImage> imageWithColor(UIColor color, CGSize size);
  void pushBack();

  // Search field and presentation.
  bool searchBarShouldBeginEditing(UISearchBar& bar) override;
  void searchBarTextDidBeginEditing(UISearchBar& bar) override;
  bool searchBarShouldEndEditing(UISearchBar& bar) override;
  bool shouldReloadTableForSearchString(UISearchDisplayController&,
                                        const std::string& text) override;
  bool shouldReloadTableForSearchScope(UISearchDisplayController&, int64_t scope) override;

  // Both lists.
  int64_t numberOfRowsInSection(UITableView& table, int64_t section) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView& table,
                                                         NSIndexPath path) override;
  void didSelectRowAtIndexPath(UITableView& table, NSIndexPath path) override;

  // The names shown, in order, and those matching the search.
  std::vector<std::string> dataArray() const;
  std::vector<std::string> resultsData() const;
  // Name to serial number; a repeated name holds the later device's.
  const std::map<std::string, std::string>& deviceInformation() const { return deviceInformation_; }

  std::shared_ptr<UIButton> backButton;
  std::shared_ptr<UITableView> tableView;
  std::shared_ptr<UISearchBar> mySearchBar;
  std::shared_ptr<UISearchDisplayController> mySearchDisplayController;

 private:
  const std::vector<Row>& rowsOf(const UITableView& table) const;
  void moveList(double top);

  std::vector<Row> rows_;
  std::vector<Row> results_;
  std::map<std::string, std::string> deviceInformation_;
};
