// The LAN device page on the scripted SDK: the page pushed over the sign-in
// page, answers handed to its search's sink as the SDK would, and the live
// page it opens.
#pragma once
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/lan/qv_lan_device_controller.h"
#include "tests/app/player/live_page_fixture.h"

namespace app_test {

// One answer of a device, as the search hands it over.
inline _LAN_DEVICE_SEARCH_RES lanAnswer(const std::string& sn, const std::string& ip,
                                        const std::string& name, uint32_t channels = 1,
                                        const std::string& channelNames = "",
                                        uint16_t port = 8000) {
  _LAN_DEVICE_SEARCH_RES r;
  std::memset(&r, 0, sizeof r);
  std::memcpy(&r.port, &port, sizeof port);
  std::memcpy(&r.video_channel, &channels, sizeof channels);
  std::strncpy(r.sn, sn.c_str(), sizeof r.sn - 1);
  std::strncpy(r.ip, ip.c_str(), sizeof r.ip - 1);
  std::strncpy(r.from_ip, ip.c_str(), sizeof r.from_ip - 1);
  std::strncpy(r.dev_name, name.c_str(), sizeof r.dev_name - 1);
  std::strncpy(r.channel_name, channelNames.c_str(), sizeof r.channel_name - 1);
  return r;
}

class LanPageTest : public LivePageTest {
 protected:
  ~LanPageTest() override {
    // The page leaves (and closes its search) while the app still runs.
    auto nav = app->navigationControllerLogin();
    // One pop per page above the first: a pop that takes nothing off
    // cannot keep the test here.
    for (size_t pops = nav->viewControllers().size();
         pops > 0 && lanPage && nav->viewControllers().size() > 1 && onStack(lanPage); --pops) {
      nav->popViewControllerAnimated(false);
      h.settle();
    }
    if (lanPage) {
      EXPECT_FALSE(onStack(lanPage)) << "the LAN page was never popped";
    }
    EXPECT_EQ(fake->openLanSearches(), 0);
  }

  bool onStack(const std::shared_ptr<UIViewController>& vc) const {
    for (auto& v : app->navigationControllerLogin()->viewControllers())
      if (v == vc) return true;
    return false;
  }
  std::shared_ptr<QVLANDeviceController> showLanPage() {
    // Above a stand-in page: back on the sign-in page the session would end.
    app->navigationControllerLogin()->pushViewController(std::make_shared<UIViewController>("tabs"),
                                                         false);
    lanPage = std::make_shared<QVLANDeviceController>();
    app->navigationControllerLogin()->pushViewController(lanPage, true);
    h.settle();
    return lanPage;
  }
  // Hands an answer to the search and lets the main thread take it.
  int answer(const _LAN_DEVICE_SEARCH_RES& r, int code = 0) {
    const int sinks = fake->lanReply(r, code);
    h.settle();
    return sinks;
  }
  // The display names of the page's list as drawn.
  std::vector<std::string> shownRows(const std::shared_ptr<UITableView>& table) const {
    std::vector<std::string> out;
    for (auto& [path, cell] : table->visibleRows()) out.push_back(cell->textLabel()->text());
    return out;
  }
  std::shared_ptr<UIActionSheet> sheet() const {
    for (auto& v : h.window()->subviews())
      if (auto s = std::dynamic_pointer_cast<UIActionSheet>(v)) return s;
    return nullptr;
  }
  // The live page the LAN page pushed, taken over by the live fixture.
  std::shared_ptr<QVPlayerViewController> pushedPlayer() {
    page = std::dynamic_pointer_cast<QVPlayerViewController>(
        app->navigationControllerLogin()->topViewController());
    return page;
  }

  std::shared_ptr<QVLANDeviceController> lanPage;
};

}  // namespace app_test
