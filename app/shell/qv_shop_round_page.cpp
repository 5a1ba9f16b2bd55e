/*
 * Keeps one page maker under a mutex; makeShopRoundPage copies it out under the lock, then calls
 * it unlocked, so a maker may itself call setShopRoundPageMaker.
 */
#include "app/shell/qv_shop_round_page.h"

#include <mutex>

namespace {
std::mutex maker_lock;
QVShopRoundPageMaker& maker() {
  static QVShopRoundPageMaker m;
  return m;
}
}  // namespace

void setShopRoundPageMaker(QVShopRoundPageMaker m) {
  std::lock_guard<std::mutex> l(maker_lock);
  maker() = std::move(m);
}

std::shared_ptr<UIViewController> makeShopRoundPage() {
  QVShopRoundPageMaker m;
  {
    std::lock_guard<std::mutex> l(maker_lock);
    m = maker();
  }
  if (m)
    if (auto page = m()) return page;
  return std::make_shared<UIViewController>("QVShopRoundController");
}
