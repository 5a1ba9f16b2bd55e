// The messages tab's system-message list: pages asked for with the page's
// own SOAP 1.1 request through the general command.
#include <vector>

#include "app/alarms/qv_notification_view_controller.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/sdk_port.h"
#include "platform/core/log.h"
#include "platform/core/runloop.h"
#include "platform/core/thread.h"
#include "platform/foundation/strings.h"

namespace {
// The reply's XML begins after these bytes of the returned block.
constexpr int kReplyLead = 2;
// dispatch_get_global_queue's background priority.
constexpr long kBackgroundPriority = -32768;

std::string envelope(const std::string& ns, int64_t page) {
  return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
         "<soap:Envelope xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
         "xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\" "
         "xmlns:soap=\"http://schemas.xmlsoap.org/soap/envelope/\">\n"
         "<soap:Body>\n<" +
         std::string(kSystemMsgOperation) + " xmlns=\"" + stringByEscapingXML(ns) +
         "\">\n<pageIndex>" + std::to_string(page) + "</pageIndex>\n</" + kSystemMsgOperation +
         ">\n</soap:Body>\n</soap:Envelope>\n";
}

std::string childText(const XMLElement& e, const char* name) {
  auto child = e.elementForName(name);
  return child ? child->stringValue() : std::string();
}
}  // namespace

void QVNotificationViewController::initSystemInfo() {
  NSAssertMainThread("QVNotificationViewController");
  allSystemInfoList_.clear();
  systemPageNumber_ = 1;
  endRefreshing(systemRefreshFooter);
  std::weak_ptr<QVNotificationViewController> weak = self();
  const std::string ns = serviceNamespace_;
  dispatch_async(dispatch_get_global_queue(0, 0), [weak, ns] {
    auto page = systemMessagePage(ns, 1);
    dispatch_async(dispatch_get_main_queue(), [weak, page = std::move(page)] {
      auto p = weak.lock();
      if (!p) return;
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
  const std::string ns = serviceNamespace_;
  const int64_t number = systemPageNumber_;
  dispatch_async(dispatch_get_global_queue(kBackgroundPriority, 0), [weak, ns, number] {
    auto page = systemMessagePage(ns, number);
    dispatch_async(dispatch_get_main_queue(), [weak, page = std::move(page)] {
      auto p = weak.lock();
      if (!p) return;
      p->appendSystemPage(page);
      ++p->systemPageNumber_;
      endRefreshing(p->systemRefreshFooter);
      p->systemInfoTableView->reloadData();
    });
  });
}

void QVNotificationViewController::appendSystemPage(std::optional<QVSystemInfoList> page) {
  singlePageSystemInfoList_ = page ? *page : QVSystemInfoList{};
  if (page) allSystemInfoList_.insert(allSystemInfoList_.end(), page->begin(), page->end());
}

std::optional<QVSystemInfoList> QVNotificationViewController::getSystemInfoList(
    int64_t page) const {
  return systemMessagePage(serviceNamespace_, page);
}

std::optional<QVSystemInfoList> QVNotificationViewController::systemMessagePage(
    const std::string& ns, int64_t page) {
  auto port = sdkPort();
  auto app = QVAppDelegate::sharedAppDelegate();
  void* server = app ? app->Getmyserverid() : nullptr;
  if (!port || !server) return std::nullopt;
  const std::string body = envelope(ns, page);
  char* block = nullptr;
  int length = 0;
  const int r =
      port->server_common_command(server, kSystemMsgOperation, body.c_str(), &block, &length);
  if (!block) {
    NSLog("system messages: no reply (%d)", r);
    return std::nullopt;
  }
  // The XML runs from the lead to the block's end; a block too short to
  // hold the lead holds no reply.
  std::vector<uint8_t> xml;
  if (length >= kReplyLead)
    xml.assign(reinterpret_cast<const uint8_t*>(block) + kReplyLead,
               reinterpret_cast<const uint8_t*>(block) + length);
  port->sdk_free(block);
  if (length < kReplyLead) return std::nullopt;
  auto doc = XMLDocument::initWithData(xml.data(), xml.size());
  if (!doc || !doc->rootElement()) {
    NSLog("system messages: the reply is no XML");
    return std::nullopt;
  }
  QVSystemInfoList list;
  systemInfoCountingsByDocment(*doc->rootElement(), list);
  return list;
}

void QVNotificationViewController::systemInfoCountingsByDocment(const XMLElement& element,
                                                                QVSystemInfoList& out) {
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
