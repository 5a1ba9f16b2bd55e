// The record list pages against the scripted SDK.
#pragma once
#include <filesystem>
#include <fstream>

#include "app/devices/qv_record_device_list.h"
#include "app/devices/qv_record_list_view_controller.h"
#include "tests/app/devices/device_pages_fixture.h"

namespace app_test {

class RecordPagesTest : public DevicePagesTest {
 protected:
  void SetUp() override {
    DevicePagesTest::SetUp();
    // Runs after the base SetUp, which resets only the project cell colours, so the record node
    // cells also start from their defaults.
    platform_test::resetRecordNodeCellColours();
  }
  void TearDown() override {
    // Transient messages run out before the test ends.
    h.advance(10);
    DevicePagesTest::TearDown();
  }

  std::shared_ptr<QVRecordListViewController> showRecordList(int64_t actor) {
    auto page = std::make_shared<QVRecordListViewController>();
    // The actor is set before the push, so the page already has it when it loads and appears.
    page->setDeviceActor(actor);
    d->navigationControllerLogin()->pushViewController(page, false);
    h.settle();
    return page;
  }
  std::shared_ptr<UIViewController> topPage() {
    return d->navigationControllerLogin()->topViewController();
  }
  void writeFile(const std::string& name) {
    // Writes a one-byte file named `name` into the app's local video folder.
    std::ofstream(d->localVideoPath() + "/" + name) << "x";
  }
  static std::vector<std::string> texts(const std::shared_ptr<UITableView>& table) {
    std::vector<std::string> out;
    // Lays the table out first, so the visible rows reflect the latest reload rather than an
    // earlier one.
    table->layoutIfNeeded();
    for (auto& [path, cell] : table->visibleRows()) {
      // Record node cells show their name in cellLabel; any other cell is read from its standard
      // textLabel.
      if (auto c = std::dynamic_pointer_cast<QVRecordNodeCell>(cell))
        out.push_back(c->cellLabel->text());
      else
        out.push_back(cell->textLabel()->text());
    }
    return out;
  }
  static std::vector<std::string> names(const QVTreeViewNodeList& nodes) {
    std::vector<std::string> out;
    for (auto& n : nodes) out.push_back(n->nodeObjectName());
    return out;
  }
  std::string lastToast() {
    // Settles first so that overlays posted by pending main-thread work are on the window; returns
    // the newest message, or "" when none is shown.
    h.settle();
    auto t = toasts();
    return t.empty() ? "" : t.back();
  }
};

}  // namespace app_test
