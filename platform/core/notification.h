// Synchronous notifications: observers run on the posting thread, in the
// order they were added.
#pragma once
#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/foundation/plist.h"

struct NSNotification {
  std::string name;
  std::any object;
  PlistValue userInfo;
};

class NSNotificationCenter {
 public:
  using Token = uint64_t;
  static NSNotificationCenter& defaultCenter();

  // `object` filters by sender when set (compared as the same pointer).
  Token addObserver(const std::string& name, std::function<void(const NSNotification&)> fn,
                    const void* object = nullptr);
  void removeObserver(Token token);
  void postNotificationName(const std::string& name, std::any object = {}, PlistValue userInfo = {},
                            const void* sender = nullptr);

 private:
  struct entry_t {
    Token token;
    std::string name;
    const void* object;
    std::shared_ptr<std::function<void(const NSNotification&)>> fn;
  };
  std::mutex m_;
  Token next_ = 1;
  std::vector<entry_t> entries_;
};
