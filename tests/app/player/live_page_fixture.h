// The live page on the scripted SDK: a launched app, a device tree with a
// camera and a recorder, and helpers to open the page by node or by LAN
// record and to read what it shows.
#pragma once
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "app/player/qv_player_view_controller.h"
#include "app/shell/qv_app_delegate.h"
#include "platform/device/reachability.h"
#include "platform/harness/harness.h"
#include "tests/app/support/app_bundle.h"
#include "tests/app/support/fake_sdk.h"
#include "tests/app/support/main_loop_wait.h"

namespace app_test {

inline platform_test::Harness::Options liveOptions() {
  platform_test::Harness::Options o;
  o.bundleSource = app_test::appBundle();
  return withEventWaits(o);
}

// [serial, address, port, name, channel count, channel list]
inline PlistValue lanRecord(int64_t channels = 1, const std::string& list = "",
                            const std::string& port = "8000") {
  return PlistValue::array({PlistValue::string("SIM0001"), PlistValue::string("192.168.1.64"),
                            PlistValue::string(port), PlistValue::string("Hall camera"),
                            PlistValue::integer(channels), PlistValue::string(list)});
}

class LivePageTest : public ::testing::Test {
 protected:
  LivePageTest() : h(liveOptions()) {
    setSdkPort(fake);
    platform_test::setReachability("wifi");
    app = h.launch<QVAppDelegate>();
    FakeNodeSpec recorder = device(30, "Recorder", "SIM0003", kNodeMultiChannelDevice,
                                   {channel(31, "Door", 0, false), channel(32, "Yard", 1, false)});
    fake->setTree(group(1, "root", {device(20, "Camera", "SIM0002"), recorder}));
    void* server = nullptr;
    fake->server_login({}, &server, nullptr, 0);
    void* tree = nullptr;
    fake->server_get_tree(server, &tree);
    tree_ = std::make_shared<SdkTree>(fake, tree);
    void* root = nullptr;
    fake->tree_get_root(tree, &root);
    rootNode_ = std::make_shared<QVObjNode>(tree_);
    rootNode_->setNodeHandel(root);
  }
  ~LivePageTest() override {
    // Every loop and session of the page ends before the port goes.
    if (page) closeNow();
    EXPECT_EQ(fake->misuse(), std::vector<std::string>{});
    platform_test::setReachability("auto");
    page.reset();
    setSdkPort(nullptr);
  }

  std::shared_ptr<QVObjNode> node(const std::string& name) {
    for (auto& n : rootNode_->Devices())
      if (n->nodeName() == name) return n;
    return nullptr;
  }

  // A page for a cloud device, pushed and settled.
  std::shared_ptr<QVPlayerViewController> openNode(const std::string& name, int64_t channel = 0) {
    page = std::make_shared<QVPlayerViewController>();
    page->setMynode(node(name));
    page->setChannelID(channel);
    page->setDeviceActor(-1);
    push();
    return page;
  }
  std::shared_ptr<QVPlayerViewController> openLan(PlistValue record, int64_t channel = 0,
                                                  std::shared_ptr<QVObjNode> n = nullptr) {
    page = std::make_shared<QVPlayerViewController>();
    page->setChannelID(channel);
    page->setVideoByLanArray(std::move(record));
    if (n) page->setMynode(n);
    push();
    return page;
  }
  void push(bool settle = true) {
    app->navigationControllerLogin()->pushViewController(page, true);
    if (settle) h.settle();
  }
  std::string title() const { return page->labelTitel ? page->labelTitel->text() : "<none>"; }
  bool coverShown() const { return page->coverView && !page->coverView->isHidden(); }
  bool onTop() const { return app->navigationControllerLogin()->topViewController() == page; }
  // Calls of these functions, in order.
  std::vector<std::string> callsOf(std::initializer_list<const char*> names) const {
    std::vector<std::string> out;
    for (auto& c : fake->calls())
      for (const char* n : names)
        if (c == n) out.push_back(c);
    return out;
  }
  // Runs a close as the page's own background threads do, and settles.
  void closeNow() {
    performSelectorInBackground("test close", [p = page] { p->CloseAllForLogOutDev(); });
    settleOrFail(h);
  }

  std::shared_ptr<FakeSdk> fake = std::make_shared<FakeSdk>();
  platform_test::Harness h;
  std::shared_ptr<QVAppDelegate> app;
  std::shared_ptr<QVPlayerViewController> page;

 private:
  TreeRef tree_;
  std::shared_ptr<QVObjNode> rootNode_;
};

}  // namespace app_test
