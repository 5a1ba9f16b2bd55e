// A group's content as a flat table: its direct children, with the device
// tab's row actions and a search over the whole account.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "app/devices/qv_device_page.h"

constexpr const char* kDevListNib = "QVDevListController";
// An unbind sent and never answered.
constexpr const char* kUnbindUnknown = "结果未知,设备可能已删除";

class QVDevListController : public QVDevicePage {
 public:
  explicit QVDevListController(std::string nibName = kDevListNib);

  // Set by the creator before the page is shown.
  void initDevArray(const QVObjNodeList& nodes) { devArray_ = nodes; }
  void setHiddenBackButton(bool h) { HiddenBackButton_ = h; }
  // The group shown; it keeps its tree, as the rows do.
  void setMynode(std::shared_ptr<QVObjNode> node) { my_node_ = std::move(node); }
  void setTitle(std::string t) { title_ = std::move(t); }
  const std::string& title() const { return title_; }
  const QVObjNodeList& devArray() const { return devArray_; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  // Reloads the table on the main thread; callable from any thread.
  void RefreshExpandDisplayArray(const QVObjNodeList& ignored = {}) override;
  void BtnGoBackUp();
  void BtnAddDevUp();

  int64_t numberOfRowsInSection(UITableView&, int64_t) override;
  std::shared_ptr<UITableViewCell> cellForRowAtIndexPath(UITableView&, NSIndexPath) override;
  void didSelectRowAtIndexPath(UITableView&, NSIndexPath) override;

  std::shared_ptr<UITableView> deviceList;
  std::shared_ptr<UILabel> labelTitel;
  std::shared_ptr<UIButton> btnGoBack;

 protected:
  std::shared_ptr<UITableView> table() const override { return deviceList; }
  std::shared_ptr<QVObjNode> rowNode(int64_t row) const override;
  void unbindFinished(const std::shared_ptr<QVObjNode>& node, int result) override;

 private:
  QVObjNodeList devArray_;  // main thread
  std::mutex refreshLock;
  std::shared_ptr<QVObjNode> my_node_;
  bool HiddenBackButton_ = false;
  std::string title_;
};
