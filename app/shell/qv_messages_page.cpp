/*
 * Builds the messages tab's page. A maker installed through setMessagesPageMaker is used first;
 * otherwise the tab gets a QVTabPage that carries the device actor.
 */
#include "app/shell/qv_messages_page.h"

#include "app/shell/installed_maker.h"
#include "app/shell/qv_later_pages.h"

namespace {
InstalledMaker<QVMessagesPageMaker>& maker() {
  static auto* m = new InstalledMaker<QVMessagesPageMaker>;
  return *m;
}
}  // namespace

void setMessagesPageMaker(QVMessagesPageMaker m) { maker().install(std::move(m)); }

std::shared_ptr<UIViewController> makeMessagesPage(int64_t deviceActor) {
  if (auto m = maker().get()) return m(deviceActor);
  // Without an installed maker, the tab still gets a page holding the device actor.
  auto page = std::make_shared<QVTabPage>("QVNotificationViewController");
  page->setDeviceActor(deviceActor);
  return page;
}
