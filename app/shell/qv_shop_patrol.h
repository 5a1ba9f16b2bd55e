// The app's one client of the platform's store-patrol and people-counting
// operations, and the holder of their last results. Each operation builds
// its SOAP 1.1 envelope, sends it through the general command on the
// signed-in session and blocks until the platform has answered.
#pragma once
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

// Shown when the patrol items cannot be fetched.
constexpr const char* kPatrolItemsFailedText = "获取巡查项失败";

// One record of a reply: the texts of its child elements in document order.
using QVStringRow = std::vector<std::string>;
using QVStringRows = std::vector<QVStringRow>;
// Patrol item name to id.
using QVPatrolItemMap = std::map<std::string, std::string>;

// A node of a parsed reply: an element with its children, or a text.
struct QVPatrolXMLNode {
  bool isText = false;
  std::string name;  // element name as written, prefix included
  std::string text;  // a text node's characters
  std::vector<QVPatrolXMLNode> children;
  // All text below the node, concatenated in document order.
  std::string stringValue() const;
};

// A reply's document as the node tree the walks read; none when it is no
// well-formed XML.
std::optional<QVPatrolXMLNode> QVParsePatrolReply(const char* bytes, size_t length);

// Standard Base64 (alphabet A-Z a-z 0-9 + /, "=" padding, no line breaks).
struct NSStringAdditions {
  // `length` is ignored: the whole data is encoded.
  static std::string base64StringFromData(const std::vector<uint8_t>& data, int64_t length);
};

class QVShopPatrol {
 public:
  static QVShopPatrol& sharedShopPatrol();

  // The namespace URI of the operation element: the one the app's other
  // page envelopes use, unless one was set here (none: that one again).
  std::string serviceNamespace() const;
  void setServiceNamespace(std::optional<std::string> ns);

  // Rights. False at once, without a request, when not signed in.
  bool isPowerOfPedestrianCounting();
  bool checkForShopRound();
  // Item name to id; none on failure (after showing a message when there
  // was no reply).
  std::optional<QVPatrolItemMap> patroItems();
  std::optional<QVStringRows> getDetailPatrolInfoByStartTime(const std::string& startTime,
                                                             const std::string& endTime,
                                                             const std::string& sn,
                                                             int64_t pageIndex);
  // `unanswered`, when given: the record went out and no answer came (it
  // may have been saved).
  bool savedPatrolRecordByDeviceID(const std::string& deviceID, const std::string& deviceName,
                                   const std::string& patrolTypeIDS, const std::string& createTime,
                                   const std::string& imageFile, bool* unanswered = nullptr);
  std::optional<QVStringRows> patrolAnalyticItemsByStartTime(const std::string& startTime,
                                                             const std::string& endTime,
                                                             const std::string& sn);
  std::optional<QVStringRows> pedestrianCountingsByStartTime(const std::string& startTime,
                                                             const std::string& endTime,
                                                             const std::string& sn);
  // The completion gets "0" on success, "1" on failure and
  // kPatrolResultUnknown when the request went out and no answer came (the
  // platform may have made the change), on the calling thread before the
  // call returns.
  static constexpr const char* kPatrolResultUnknown = "2";
  using Completion = std::function<void(const std::string&)>;
  void addPatrolItemsByName(const std::string& name, const Completion& completion);
  void removePatrolItemsByName(const std::string& ids, const Completion& completion);
  // True when a reply arrived; the reply is not read.
  bool addPatrolItemByName(const std::string& name);
  bool removePatrolItems(const std::string& ids);
  // The largest entry 2 of the rows; 1 for none, 0 for an empty list.
  static int64_t maxPatrolItemCountByPatrolAnalyticItems(const std::optional<QVStringRows>& rows);

  // The walks' handlers, each given one element of its target name.
  void QVIsPedestrianCountingPower(const QVPatrolXMLNode& element);
  void QVIsShopPatrolPower(const QVPatrolXMLNode& element);
  void traversePatrolItemsByDocment(const QVPatrolXMLNode& element);
  void traverseDetailsByDocment(const QVPatrolXMLNode& element);
  void savePatrolItemByDocment(const QVPatrolXMLNode& element);
  void traversePatrolAnalyticItemsByDocment(const QVPatrolXMLNode& element);
  void pedestrianCountingsByDocment(const QVPatrolXMLNode& element);
  void QVRemoveShopPatrolPower(const QVPatrolXMLNode& element, int* code);

  // The held results.
  bool hasPedestrianCountingPower() const;
  bool hasPatrolPower() const;
  bool savePatrolRecord() const;
  QVPatrolItemMap patrolItems() const;
  QVStringRows detailPatrolItems() const;
  QVStringRows patrolAnalyticItems() const;
  QVStringRows pedestrianCountings() const;

  // The request body of an operation with its elements in order.
  std::string envelope(const std::string& operation,
                       const std::vector<std::pair<std::string, std::string>>& elements) const;

 private:
  QVShopPatrol() = default;
  struct Reply {
    bool arrived = false;                 // a block of at least two bytes came back
    bool unanswered = false;              // sent whole, and no answer came
    std::optional<QVPatrolXMLNode> root;  // the parsed document's root element
  };
  // Sends the request; parses the reply unless told not to.
  Reply exchange(const std::string& operation,
                 const std::vector<std::pair<std::string, std::string>>& elements, bool parse);

  // Each field is written by its own operation only; the lock keeps
  // readers on other threads consistent.
  mutable std::mutex m_;
  std::optional<std::string> serviceNamespace_;
  bool hasPedestrianCountingPower_ = false;
  QVStringRows pedestrianCountings_;
  bool hasPatrolPower_ = false;
  bool savePatrolRecord_ = false;
  QVPatrolItemMap patrolItems_;
  QVStringRows detailPatrolItems_;
  QVStringRows patrolAnalyticItems_;
};
