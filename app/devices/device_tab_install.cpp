/*
 * Registers a maker that builds the device tab's page for an actor, setting the actor before
 * refreshing its display array.
 */
#include "app/devices/device_tab_install.h"

#include "app/devices/qv_expand_view_controller.h"
#include "app/shell/device_tab_maker.h"

void installDeviceTab() {
  setDeviceTabMaker([](int64_t actor) {
    auto page = std::make_shared<QVExpandViewController>();
    page->setDeviceActor(actor);
    page->RefreshExpandDisplayArray();
    return page;
  });
}
