/*
 * Installs the concrete pages behind the three makers: the device tab builds an expand page from
 * the first-level nodes, the player factory copies a QVPlayerOpening onto a new player, and the
 * record-list maker builds the recordings page. Each lambda builds a fresh page per call and
 * returns it to the caller.
 */
#include "app/devices/qv_app_pages.h"

#include "app/devices/qv_expand_view_controller.h"
#include "app/devices/qv_player_opening.h"
#include "app/devices/qv_record_list_view_controller.h"
#include "app/player/qv_player_view_controller.h"
#include "app/shell/qv_device_tab_maker.h"
#include "app/shell/qv_record_list_maker.h"
#include "platform/device/uidevice.h"

namespace {
// The orientation the group page sends before it opens the player.
constexpr int kPlayerOpeningOrientation = 0;
}  // namespace

void installAppPages() {
  setDeviceTabMaker([](int64_t deviceActor, const QVObjNodeList& firstLevel) {
    auto page = std::make_shared<QVExpandViewController>(kExpandViewNib);
    page->RefreshExpandDisplayArray(firstLevel);
    page->setDeviceActor(deviceActor);
    return page;
  });
  setPlayerFactory([](const QVPlayerOpening& o) {
    auto page = std::make_shared<QVPlayerViewController>(o.nibName);
    page->setMynode(o.node);
    // The current index is static on the player class, so it is set for every player, and only
    // when the opening carries one.
    if (o.devCurindex) QVPlayerViewController::setDevCurindex(*o.devCurindex);
    page->setChannelID(o.channel);
    page->setDeviceActor(o.deviceActor);
    // The orientation request runs while the page is built, before the caller pushes it.
    if (o.resetOrientation) UIDevice::currentDevice().setOrientation(kPlayerOpeningOrientation);
    return page;
  });
  setRecordListMaker([](int64_t deviceActor) {
    auto page = std::make_shared<QVRecordListViewController>();
    page->setDeviceActor(deviceActor);
    return page;
  });
}
