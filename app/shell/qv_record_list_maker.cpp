/*
 * Keeps the installed recordings-page maker in a static that is allocated once and never deleted,
 * builds each page through it, and otherwise logs and returns an empty page from
 * kRecordListPageNib.
 */
#include "app/shell/qv_record_list_maker.h"

#include "app/shell/installed_maker.h"
#include "platform/core/log.h"

namespace {
InstalledMaker<QVRecordListMaker>& maker() {
  static auto* m = new InstalledMaker<QVRecordListMaker>;
  return *m;
}
}  // namespace

void setRecordListMaker(QVRecordListMaker m) { maker().install(std::move(m)); }

std::shared_ptr<UIViewController> makeRecordList(int64_t deviceActor) {
  if (auto m = maker().get()) return m(deviceActor);
  NSLog("no record pages: the recordings page stays empty");
  return std::make_shared<UIViewController>(kRecordListPageNib);
}
