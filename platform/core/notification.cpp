/*
 * Keeps a locked list of observers, each with a token, a name, an optional sender filter and a
 * shared handler. Posting collects the matching handlers under the lock, then calls them on the
 * posting thread after letting the lock go, in the order they were added.
 */
#include "platform/core/notification.h"

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
  static auto* c = new NSNotificationCenter;
  return *c;
}

NSNotificationCenter::Token NSNotificationCenter::addObserver(
    const std::string& name, std::function<void(const NSNotification&)> fn, const void* object) {
  std::lock_guard<std::mutex> l(m_);
  const Token t = next_++;
  entries_.push_back({t, name, object,
                      std::make_shared<std::function<void(const NSNotification&)>>(std::move(fn))});
  return t;
}

void NSNotificationCenter::removeObserver(Token token) {
  std::lock_guard<std::mutex> l(m_);
  std::erase_if(entries_, [token](const entry_t& e) { return e.token == token; });
}

void NSNotificationCenter::postNotificationName(const std::string& name, std::any object,
                                                PlistValue userInfo, const void* sender) {
  std::vector<std::shared_ptr<std::function<void(const NSNotification&)>>> targets;
  {
    std::lock_guard<std::mutex> l(m_);
    for (auto& e : entries_)
      if (e.name == name && (!e.object || e.object == sender)) targets.push_back(e.fn);
  }
  const NSNotification n{name, std::move(object), std::move(userInfo)};
  // These calls run without the lock, so a handler may add or remove observers or post again. A
  // handler removed after the copy still runs for this post.
  for (auto& fn : targets) (*fn)(n);
}
