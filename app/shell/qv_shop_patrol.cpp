/*
 * Runs the platform's store-patrol and people-counting operations and keeps their last results.
 * Each public operation builds a SOAP envelope, sends it through exchange on the SDK port and,
 * when asked, parses the reply after its two-byte lead into a QVPatrolXMLNode tree with
 * TreeBuilder. walk then hands every element of a target name to a handler that writes one result
 * field under m_, and the operation returns that field through its locked getter. Each list
 * operation empties its field before the walk, so it returns only the rows of this reply. A
 * standalone Base64 encoder sits beside them.
 */
#include "app/shell/qv_shop_patrol.h"

#include <algorithm>
#include <memory>

#include "app/shell/page_envelope.h"
#include "app/shell/qv_app_delegate.h"
#include "app/shell/sdk_port.h"
#include "app/shell/session_call.h"
#include "platform/core/log.h"
#include "platform/foundation/strings.h"
#include "platform/foundation/xml_parser.h"
#include "sdk/interface/sdk_result_codes.h"

namespace {

// Positions the pages read of each record kind: shorter rows are dropped.
constexpr size_t kDetailRowLength = 6;
constexpr size_t kAnalyticRowLength = 3;
constexpr size_t kPedestrianRowLength = 3;
// The reply's XML begins after this many bytes.
constexpr int kReplyLead = 2;

// Builds the node tree from the reader's events.
class TreeBuilder : public NSXMLParserDelegate {
 public:
  // Each start pushes a new element; its texts and children collect on the stack top until its end
  // event.
  void didStartElement(NSXMLParser&, const std::string& name, const std::string&,
                       const std::string&, const std::map<std::string, std::string>&) override {
    QVPatrolXMLNode n;
    n.name = name;
    stack_.push_back(std::move(n));
  }
  void didEndElement(NSXMLParser&, const std::string&, const std::string&,
                     const std::string&) override {
    // The finished element is popped and attached to its parent; the outermost one becomes the
    // root.
    QVPatrolXMLNode n = std::move(stack_.back());
    stack_.pop_back();
    if (stack_.empty())
      root_ = std::move(n);
    else
      stack_.back().children.push_back(std::move(n));
  }
  void foundCharacters(NSXMLParser&, const std::string& text) override {
    // Text outside every element is dropped; each text event becomes its own node, and stringValue
    // joins split runs.
    if (stack_.empty()) return;
    QVPatrolXMLNode t;
    t.isText = true;
    t.text = text;
    stack_.back().children.push_back(std::move(t));
  }
  // The root is moved out, so a second call gives none.
  std::optional<QVPatrolXMLNode> root() { return std::move(root_); }

 private:
  std::vector<QVPatrolXMLNode> stack_;
  std::optional<QVPatrolXMLNode> root_;
};

std::optional<QVPatrolXMLNode> parseDocument(const char* bytes, size_t length) {
  auto builder = std::make_shared<TreeBuilder>();
  NSXMLParser parser(std::vector<uint8_t>(bytes, bytes + length));
  parser.setDelegate(builder);
  // A failed parse gives none even when part of the tree was built.
  if (!parser.parse()) return std::nullopt;
  return builder->root();
}

// Visits the element: a match is handled and not entered; otherwise its
// child elements are visited in order.
template <class Handle>
void walk(const QVPatrolXMLNode& node, const std::string& target, const Handle& handle) {
  if (node.isText) return;
  if (node.name == target) return handle(node);
  for (const auto& c : node.children) walk(c, target, handle);
}

bool holds(const QVPatrolXMLNode& root, const std::string& target) {
  bool found = false;
  // Every match is visited; the walk does not stop at the first.
  walk(root, target, [&](const QVPatrolXMLNode&) { found = true; });
  return found;
}

// A SOAP fault element, whatever prefix it carries.
bool holdsFault(const QVPatrolXMLNode& node) {
  if (node.isText) return false;
  // "soap:Fault" and a bare "Fault" both match, at any depth of the tree.
  const auto colon = node.name.rfind(':');
  const std::string local = colon == std::string::npos ? node.name : node.name.substr(colon + 1);
  if (local == "Fault") return true;
  for (const auto& c : node.children)
    if (holdsFault(c)) return true;
  return false;
}

// One entry per child element: a stray text between them is no column, so
// it cannot shift the ones the pages read by position.
QVStringRow rowOf(const QVPatrolXMLNode& element) {
  QVStringRow row;
  row.reserve(element.children.size());
  for (const auto& c : element.children)
    if (!c.isText) row.push_back(c.stringValue());
  return row;
}

std::shared_ptr<QVAppDelegate> appDelegate() { return QVAppDelegate::sharedAppDelegate(); }

void* sessionHandle() {
  auto app = appDelegate();
  // A null server id is taken as not signed in.
  return app ? app->Getmyserverid() : nullptr;
}

}  // namespace

std::optional<QVPatrolXMLNode> QVParsePatrolReply(const char* bytes, size_t length) {
  return parseDocument(bytes, length);
}

std::string QVPatrolXMLNode::stringValue() const {
  if (isText) return text;
  std::string out;
  for (const auto& c : children) out += c.stringValue();
  return out;
}

std::string NSStringAdditions::base64StringFromData(const std::vector<uint8_t>& data,
                                                    int64_t /*length*/) {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Four characters per started group of three bytes: 5 bytes give 8 characters.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    const uint32_t v = (uint32_t{data[i]} << 16) | (uint32_t{data[i + 1]} << 8) | data[i + 2];
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  const size_t rest = data.size() - i;
  if (rest > 0) {
    // Missing bytes count as zero bits: "Ma" gives v = 0x4D6100 and encodes as "TWE="; a lone "M"
    // gives "TQ==".
    uint32_t v = uint32_t{data[i]} << 16;
    if (rest == 2) v |= uint32_t{data[i + 1]} << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += rest == 2 ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

QVShopPatrol& QVShopPatrol::sharedShopPatrol() {
  // A function-local static is made once, under the compiler's own lock.
  static QVShopPatrol* shared = new QVShopPatrol;
  return *shared;
}

std::string QVShopPatrol::serviceNamespace() const {
  {
    std::lock_guard<std::mutex> l(m_);
    // The lock is released before pageServiceNamespace is called, so that call runs without m_
    // held.
    if (serviceNamespace_) return *serviceNamespace_;
  }
  return pageServiceNamespace();
}

void QVShopPatrol::setServiceNamespace(std::optional<std::string> ns) {
  std::lock_guard<std::mutex> l(m_);
  serviceNamespace_ = std::move(ns);
}

std::string QVShopPatrol::envelope(
    const std::string& operation,
    const std::vector<std::pair<std::string, std::string>>& elements) const {
  return pageEnvelope(operation, elements, serviceNamespace());
}

QVShopPatrol::Reply QVShopPatrol::exchange(
    const std::string& operation, const std::vector<std::pair<std::string, std::string>>& elements,
    bool parse) {
  Reply reply;
  auto port = sdkPort();
  // Without a port the reply stays empty, so callers see no reply at all.
  if (!port) return reply;
  const std::string body = envelope(operation, elements);
  char* block = nullptr;
  int length = 0;
  // send may run more than once per exchange, so it frees the previous try's block and resets the
  // length before each try.
  auto send = [&](void* server) {
    // A reply block of a try the session's end cut short is not read.
    if (block) port->sdk_free(block);
    block = nullptr;
    length = 0;
    return port->server_common_command(server, operation.c_str(), body.c_str(), &block, &length);
  };
  // Without a session the interface refuses the call itself.
  const int r = sessionHandle() ? callOnSession(send) : send(nullptr);
  // Only SDK_ERR_NO_ANSWER marks a request as unanswered; any other failure counts as plain
  // failure.
  reply.unanswered = r == SDK_ERR_NO_ANSWER;
  if (!block) {
    NSLog("patrol: %s got no reply (%d)", operation.c_str(), r);
    return reply;
  }
  // A block shorter than the lead counts as no reply: a length of 1 leaves arrived false but is
  // still freed below.
  if (length >= kReplyLead) {
    reply.arrived = true;
    if (parse)
      reply.root = parseDocument(block + kReplyLead, static_cast<size_t>(length - kReplyLead));
  }
  // The tree holds its own copy of the bytes, so freeing the block here leaves it intact.
  port->sdk_free(block);
  if (reply.arrived && parse && !reply.root) NSLog("patrol: %s reply is no XML", operation.c_str());
  return reply;
}

bool QVShopPatrol::isPowerOfPedestrianCounting() {
  if (!sessionHandle()) return false;
  Reply r = exchange("GetPowerValue", {}, true);
  if (!r.root) return false;
  // When the reply has no such element, the held flag keeps its earlier value.
  walk(*r.root, "GetPowerValueResult",
       [this](const QVPatrolXMLNode& e) { QVIsPedestrianCountingPower(e); });
  return hasPedestrianCountingPower();
}

bool QVShopPatrol::checkForShopRound() {
  if (!sessionHandle()) return false;
  Reply r = exchange("CheckShopPatrolPower", {}, true);
  if (!r.root) return false;
  walk(*r.root, "Code", [this](const QVPatrolXMLNode& e) { QVIsShopPatrolPower(e); });
  return hasPatrolPower();
}

std::optional<QVPatrolItemMap> QVShopPatrol::patroItems() {
  {
    std::lock_guard<std::mutex> l(m_);
    patrolItems_.clear();
  }
  Reply r = exchange("GetPatrolTypes", {}, true);
  // No reply shows a message; a reply that is not XML gives none silently.
  if (!r.arrived) {
    if (auto app = appDelegate()) app->ShowPostAlertMessage(kPatrolItemsFailedText);
    return std::nullopt;
  }
  if (!r.root) return std::nullopt;
  walk(*r.root, "ShopPatrolItem",
       [this](const QVPatrolXMLNode& e) { traversePatrolItemsByDocment(e); });
  return patrolItems();
}

std::optional<QVStringRows> QVShopPatrol::getDetailPatrolInfoByStartTime(
    const std::string& startTime, const std::string& endTime, const std::string& sn,
    int64_t pageIndex) {
  {
    std::lock_guard<std::mutex> l(m_);
    detailPatrolItems_.clear();
  }
  // Elements are written in this order, and patrolTypeIDs is always sent empty.
  Reply r = exchange("GetPatrolHistory",
                     {{"startTime", startTime},
                      {"endTime", endTime},
                      {"pageIndex", std::to_string(pageIndex)},
                      {"SN", sn},
                      {"patrolTypeIDs", ""}},
                     true);
  if (!r.root) return std::nullopt;
  walk(*r.root, "ShopPatrolInfo",
       [this](const QVPatrolXMLNode& e) { traverseDetailsByDocment(e); });
  return detailPatrolItems();
}

bool QVShopPatrol::savedPatrolRecordByDeviceID(const std::string& deviceID,
                                               const std::string& deviceName,
                                               const std::string& patrolTypeIDS,
                                               const std::string& createTime,
                                               const std::string& imageFile, bool* unanswered) {
  Reply r = exchange("AddPatrolHistory",
                     {{"deviceID", deviceID},
                      {"deviceName", deviceName},
                      {"patrolTypeIDs", patrolTypeIDS},
                      {"createTime", createTime},
                      {"imageFile", imageFile}},
                     true);
  // Written before the parse check, so the caller learns of a lost answer even when the call
  // fails.
  if (unanswered) *unanswered = r.unanswered;
  if (!r.root) return false;
  walk(*r.root, "AddPatrolHistoryResult",
       [this](const QVPatrolXMLNode& e) { savePatrolItemByDocment(e); });
  return savePatrolRecord();
}

std::optional<QVStringRows> QVShopPatrol::patrolAnalyticItemsByStartTime(
    const std::string& startTime, const std::string& endTime, const std::string& sn) {
  {
    std::lock_guard<std::mutex> l(m_);
    patrolAnalyticItems_.clear();
  }
  Reply r = exchange("GetPatrolAnalytics",
                     {{"startTime", startTime}, {"endTime", endTime}, {"SN", sn}}, true);
  if (!r.root) return std::nullopt;
  {
    std::lock_guard<std::mutex> l(m_);
    patrolAnalyticItems_.clear();
  }
  walk(*r.root, "CountedHistory",
       [this](const QVPatrolXMLNode& e) { traversePatrolAnalyticItemsByDocment(e); });
  return patrolAnalyticItems();
}

std::optional<QVStringRows> QVShopPatrol::pedestrianCountingsByStartTime(
    const std::string& startTime, const std::string& endTime, const std::string& sn) {
  Reply r = exchange("GetVcaAnalytics",
                     {{"startTime", startTime}, {"endTime", endTime}, {"SN", sn}}, true);
  if (!r.root) return std::nullopt;
  {
    std::lock_guard<std::mutex> l(m_);
    pedestrianCountings_.clear();
  }
  walk(*r.root, "CountedVca",
       [this](const QVPatrolXMLNode& e) { pedestrianCountingsByDocment(e); });
  return pedestrianCountings();
}

void QVShopPatrol::addPatrolItemsByName(const std::string& name, const Completion& completion) {
  Reply r = exchange("AddPatrolType", {{"patrolName", name}}, true);
  // A fault means the platform did not add the item.
  const bool added = r.root && !holdsFault(*r.root);
  if (completion) completion(added ? "0" : r.unanswered ? kPatrolResultUnknown : "1");
}

void QVShopPatrol::removePatrolItemsByName(const std::string& ids, const Completion& completion) {
  Reply r = exchange("RemovePatrolType", {{"patrolID", ids}}, true);
  // Code starts at failure, and each Code element the walk finds overwrites it, so the last one
  // wins.
  int code = 1;
  // Only a "Code" in the reply tells that the platform took the request.
  if (r.root && holds(*r.root, "Code")) {
    code = 0;
    walk(*r.root, "Code", [&](const QVPatrolXMLNode& e) { QVRemoveShopPatrolPower(e, &code); });
  }
  if (completion)
    completion(code != 0 && r.unanswered ? kPatrolResultUnknown : std::to_string(code));
}

bool QVShopPatrol::addPatrolItemByName(const std::string& name) {
  // With parse off, any reply of at least two bytes counts as success.
  return exchange("AddPatrolType", {{"patrolName", name}}, false).arrived;
}

bool QVShopPatrol::removePatrolItems(const std::string& ids) {
  return exchange("RemovePatrolType", {{"patrolID", ids}}, false).arrived;
}

int64_t QVShopPatrol::maxPatrolItemCountByPatrolAnalyticItems(
    const std::optional<QVStringRows>& rows) {
  // Rows of fewer than three entries are skipped: entries "4" and "7" at position 2 give 7.
  if (!rows) return 1;
  int64_t largest = 0;
  for (const auto& row : *rows)
    if (row.size() > 2) largest = std::max(largest, integerValue(row[2]));
  return largest;
}

void QVShopPatrol::QVIsPedestrianCountingPower(const QVPatrolXMLNode& element) {
  // Bit 2 of the value grants the right: 3 and 6 grant it, 1 and 4 do not.
  const bool power = (integerValue(element.stringValue()) & 2) != 0;
  std::lock_guard<std::mutex> l(m_);
  hasPedestrianCountingPower_ = power;
}

void QVShopPatrol::QVIsShopPatrolPower(const QVPatrolXMLNode& element) {
  const int64_t v = integerValue(element.stringValue());
  std::lock_guard<std::mutex> l(m_);
  // Codes 1 and 2 grant the right; any other value, 0 included, denies it.
  hasPatrolPower_ = v == 1 || v == 2;
}

void QVShopPatrol::traversePatrolItemsByDocment(const QVPatrolXMLNode& element) {
  const QVPatrolXMLNode* id = nullptr;
  const QVPatrolXMLNode* name = nullptr;
  for (const auto& c : element.children) {
    if (c.isText) continue;
    if (c.name == "ID") id = &c;
    // A repeated ID or Name child replaces the earlier one.
    if (c.name == "Name") name = &c;
  }
  // An item the pages could not name or address is left out.
  if (!id || !name) return;
  std::lock_guard<std::mutex> l(m_);
  // A repeated name keeps the last id seen.
  patrolItems_[name->stringValue()] = id->stringValue();
}

void QVShopPatrol::traverseDetailsByDocment(const QVPatrolXMLNode& element) {
  QVStringRow row = rowOf(element);
  // A record with five child elements is dropped, since the pages read six positions.
  if (row.size() < kDetailRowLength) return;
  std::lock_guard<std::mutex> l(m_);
  detailPatrolItems_.push_back(std::move(row));
}

void QVShopPatrol::savePatrolItemByDocment(const QVPatrolXMLNode& element) {
  // Saved only when the result text reads 1.
  const bool saved = integerValue(element.stringValue()) == 1;
  std::lock_guard<std::mutex> l(m_);
  savePatrolRecord_ = saved;
}

void QVShopPatrol::traversePatrolAnalyticItemsByDocment(const QVPatrolXMLNode& element) {
  QVStringRow row = rowOf(element);
  if (row.size() < kAnalyticRowLength) return;
  std::lock_guard<std::mutex> l(m_);
  patrolAnalyticItems_.push_back(std::move(row));
}

void QVShopPatrol::pedestrianCountingsByDocment(const QVPatrolXMLNode& element) {
  QVStringRow row = rowOf(element);
  if (row.size() < kPedestrianRowLength) return;
  std::lock_guard<std::mutex> l(m_);
  pedestrianCountings_.push_back(std::move(row));
}

void QVShopPatrol::QVRemoveShopPatrolPower(const QVPatrolXMLNode& element, int* code) {
  *code = integerValue(element.stringValue()) != 0 ? 0 : 1;
}

bool QVShopPatrol::hasPedestrianCountingPower() const {
  std::lock_guard<std::mutex> l(m_);
  return hasPedestrianCountingPower_;
}
bool QVShopPatrol::hasPatrolPower() const {
  std::lock_guard<std::mutex> l(m_);
  return hasPatrolPower_;
}
bool QVShopPatrol::savePatrolRecord() const {
  std::lock_guard<std::mutex> l(m_);
  return savePatrolRecord_;
}
// Each getter returns a copy taken under the lock, so later operations do not change a list the
// caller holds.
QVPatrolItemMap QVShopPatrol::patrolItems() const {
  std::lock_guard<std::mutex> l(m_);
  return patrolItems_;
}
QVStringRows QVShopPatrol::detailPatrolItems() const {
  std::lock_guard<std::mutex> l(m_);
  return detailPatrolItems_;
}
QVStringRows QVShopPatrol::patrolAnalyticItems() const {
  std::lock_guard<std::mutex> l(m_);
  return patrolAnalyticItems_;
}
QVStringRows QVShopPatrol::pedestrianCountings() const {
  std::lock_guard<std::mutex> l(m_);
  return pedestrianCountings_;
}
