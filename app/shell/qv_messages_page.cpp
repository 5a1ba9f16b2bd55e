#include "app/shell/qv_messages_page.h"

#include <mutex>

#include "app/shell/qv_later_pages.h"

namespace {
std::mutex makerLock;
QVMessagesPageMaker& maker() {
  static QVMessagesPageMaker* m = new QVMessagesPageMaker;
  return *m;
}
}  // namespace

void setMessagesPageMaker(QVMessagesPageMaker m) {
  std::lock_guard<std::mutex> l(makerLock);
  maker() = std::move(m);
}

std::shared_ptr<UIViewController> makeMessagesPage(int64_t deviceActor) {
  QVMessagesPageMaker m;
  {
    std::lock_guard<std::mutex> l(makerLock);
    m = maker();
  }
  if (m) return m(deviceActor);
  auto page = std::make_shared<QVTabPage>("QVNotificationViewController");
  page->setDeviceActor(deviceActor);
  return page;
}
