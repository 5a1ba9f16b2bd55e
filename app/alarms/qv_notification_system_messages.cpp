// The messages tab's system-message list: pages asked for with the page's
// own SOAP 1.1 request through the general command.
#include <vector>

#include "app/alarms/qv_notification_view_controller.h"
#include "app/shell/page_envelope.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/sdk_port.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"

namespace {
// dispatch_get_global_queue's background priority.
constexpr long kBackgroundPriority = -32768;

// Returns empty text when the element has no child of that name, so a MessageData missing a field
// still yields an entry.
std::string childText(const XMLElement& e, const char* name) {
  auto child = e.elementForName(name);
  return child ? child->stringValue() : std::string();
}
}  // namespace

void QVNotificationViewController::initSystemInfo() {
  NSAssertMainThread("QVNotificationViewController");
  // Clears the list and resets paging before the fetch. Bumping the generation makes any page
  // still in flight from an earlier refresh or load-more discard itself when it arrives.
  allSystemInfoList_.clear();
  systemPageNumber_ = 1;
  endRefreshing(systemRefreshFooter);
  const uint64_t generation = ++systemListGeneration_;
  std::weak_ptr<QVNotificationViewController> weak = self();
  const std::string ns = pageServiceNamespace();
  // The request runs off the main thread with copies of the namespace and generation. The
  // controller is reached again only through the weak pointer on the main queue, so a reply for a
  // closed page is dropped.
  dispatch_async(dispatch_get_global_queue(0, 0), [weak, ns, generation] {
    auto page = systemMessagePage(ns, 1);
    dispatch_async(dispatch_get_main_queue(), [weak, page = std::move(page), generation] {
      auto p = weak.lock();
      // A later refresh's first page replaces this one.
      if (!p || generation != p->systemListGeneration_) return;
      p->appendSystemPage(page);
      ++p->systemPageNumber_;
      endRefreshing(p->systemRefreshHeader);
      p->systemInfoTableView->reloadData();
    });
  });
}

void QVNotificationViewController::loadOtherPageSystemInfo() {
  NSAssertMainThread("QVNotificationViewController");
  endRefreshing(systemRefreshHeader);
  std::weak_ptr<QVNotificationViewController> weak = self();
  const std::string ns = pageServiceNamespace();
  // The page number is captured now. For example, after the first page has arrived
  // systemPageNumber_ is 2, so this asks for pageIndex 2.
  const int64_t number = systemPageNumber_;
  const uint64_t generation = systemListGeneration_;
  dispatch_async(dispatch_get_global_queue(kBackgroundPriority, 0), [weak, ns, number, generation] {
    auto page = systemMessagePage(ns, number);
    dispatch_async(dispatch_get_main_queue(), [weak, page = std::move(page), generation] {
      auto p = weak.lock();
      // A page of the list a refresh has since replaced.
      if (!p || generation != p->systemListGeneration_) return;
      p->appendSystemPage(page);
      ++p->systemPageNumber_;
      endRefreshing(p->systemRefreshFooter);
      p->systemInfoTableView->reloadData();
    });
  });
}

void QVNotificationViewController::appendSystemPage(std::optional<QVSystemInfoList> page) {
  // A failed page (nullopt) empties the single-page list but leaves the accumulated list as it
  // was.
  singlePageSystemInfoList_ = page ? *page : QVSystemInfoList{};
  if (page) allSystemInfoList_.insert(allSystemInfoList_.end(), page->begin(), page->end());
}

std::optional<QVSystemInfoList> QVNotificationViewController::getSystemInfoList(
    int64_t page) const {
  return systemMessagePage(pageServiceNamespace(), page);
}

std::optional<QVSystemInfoList> QVNotificationViewController::systemMessagePage(
    const std::string& ns, int64_t page) {
  auto port = sdkPort();
  if (!port) return std::nullopt;
  // The request carries only pageIndex, as decimal text; page 3 becomes "3".
  const std::string body =
      pageEnvelope(kSystemMsgOperation, {{"pageIndex", std::to_string(page)}}, ns);
  auto doc = sendPageEnvelopeOnSession(*port, kSystemMsgOperation, body);
  // A missing reply or root element counts as failure. A reply with no MessageData elements is an
  // empty but successful page.
  if (!doc || !doc->rootElement()) return std::nullopt;
  QVSystemInfoList list;
  systemInfoCountingsByDocment(*doc->rootElement(), list);
  return list;
}

void QVNotificationViewController::systemInfoCountingsByDocment(const XMLElement& element,
                                                                QVSystemInfoList& out) {
  // Depth-first walk: each MessageData element becomes one entry in document order, and its own
  // children are not searched further.
  if (element.name() == "MessageData") {
    auto info = std::make_shared<QVSystemInfo>();
    info->guid = childText(element, "MsgID");
    info->content = childText(element, "MsgContent");
    info->date =
        convertSystemDateToStandardTimeStr1(childText(element, "Dtime")).value_or(std::string());
    out.push_back(std::move(info));
    return;
  }
  for (const auto& child : element.children())
    if (child) systemInfoCountingsByDocment(*child, out);
}
