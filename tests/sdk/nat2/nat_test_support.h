// Helpers of the traversal tests: log capture, byte-exact message
// expectations, and server messages made the way the server makes them.
#pragma once
#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "sdk/nat2/nat2_settings.h"
#include "sdk/nat2/pj2/os.h"
#include "sdk/nat2/xstun_msg.h"
#include "sdk/runtime/log.h"

namespace nattest {

// Collects every console message while alive.
class log_capture_t {
 public:
  log_capture_t() {
    old_ = bio_set_log_sink([this](const std::string& s) {
      std::lock_guard<std::mutex> g(m_);
      text_ += s;
      text_ += '\n';
    });
  }
  ~log_capture_t() { bio_set_log_sink(old_); }
  std::string text() {
    std::lock_guard<std::mutex> g(m_);
    return text_;
  }
  bool has(const std::string& what) { return text().find(what) != std::string::npos; }
  size_t count(const std::string& what) {
    std::string t = text();
    size_t n = 0;
    for (size_t at = t.find(what); at != std::string::npos; at = t.find(what, at + 1)) ++n;
    return n;
  }

 private:
  std::mutex m_;
  std::string text_;
  bio_log_sink_t old_;
};

// Settings changed for one test and put back afterwards.
class scoped_settings_t {
 public:
  explicit scoped_settings_t(const nat2_settings_t& s) : old_(nat2_settings()) {
    EXPECT_TRUE(set_nat2_settings(s));
  }
  ~scoped_settings_t() { set_nat2_settings(old_); }

 private:
  nat2_settings_t old_;
};

inline std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  std::string digits;
  for (char c : hex)
    if (c != ' ') digits += c;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoul(digits.substr(i, 2), nullptr, 16)));
  return out;
}

// 384 zero bytes with runs of hex written at offsets.
struct golden_t {
  std::vector<uint8_t> bytes = std::vector<uint8_t>(XSTUN_MSG_SIZE, 0);
  golden_t& at(size_t offset, const std::string& hex) {
    std::vector<uint8_t> b = from_hex(hex);
    std::memcpy(bytes.data() + offset, b.data(), b.size());
    return *this;
  }
  golden_t& text(size_t offset, const char* s) {
    std::memcpy(bytes.data() + offset, s, std::strlen(s));
    return *this;
  }
  // Attribute slot i: its type (little-endian hex) starts at 24 + 36 i.
  static size_t attr(int i) { return 24 + 36 * static_cast<size_t>(i); }
  static size_t value(int i) { return attr(i) + 4; }
};

inline std::vector<uint8_t> bytes_of(const xstun_msg& m) {
  const auto* p = reinterpret_cast<const uint8_t*>(&m);
  return std::vector<uint8_t>(p, p + sizeof m);
}

inline void put_le(uint8_t* at, uint64_t v, int n) {
  for (int i = 0; i < n; ++i) at[i] = static_cast<uint8_t>(v >> (8 * i));
}

// A server message to `sn` of `type`, attributes added by the test.
struct server_msg_t {
  xstun_msg m{};
  server_msg_t(uint16_t type, const char* sn) {
    EXPECT_EQ(xstun_msg_init(&m, XSTUN_PREDICT_REQUEST, sn, static_cast<int>(std::strlen(sn))), 0);
    put_le(reinterpret_cast<uint8_t*>(&m), type, 2);
  }
  uint8_t* raw() { return reinterpret_cast<uint8_t*>(&m); }
  uint8_t* add(uint16_t type) {
    xstun_attr a{};
    put_le(reinterpret_cast<uint8_t*>(&a.type), type, 2);
    EXPECT_EQ(xstun_msg_add_attr(&m, &a), 0);
    uint32_t n;
    std::memcpy(&n, raw() + 20, 4);
    return raw() + 24 + 36 * (n - 1) + 4;
  }
  void set_count(uint32_t n) { put_le(raw() + 20, n, 4); }
  void transport(uint16_t type, const char* ip, uint16_t port) {
    uint8_t* v = add(type);
    v[1] = 1;
    uint16_t p = htons(port);
    std::memcpy(v + 2, &p, 2);
    in_addr a{};
    inet_pton(AF_INET, ip, &a);
    std::memcpy(v + 4, &a.s_addr, 4);
  }
  void sn(const char* s) { std::memcpy(add(XSTUN_ATTR_SN), s, std::strlen(s)); }
};

// Polls done() every few milliseconds until it holds or ms have passed.
template <class F>
bool eventually(F done, int ms) {
  int64_t end = pj2::ticks_ms() + ms;
  while (!done()) {
    if (pj2::ticks_ms() > end) return false;
    pj2::thread_sleep(5);
  }
  return true;
}

// Open descriptors of this process.
inline int open_fds() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  return n;
}

// Open sockets of this process (the SDK's event loops keep other
// descriptors of their own once they run).
inline int open_sockets() {
  int n = 0;
  if (DIR* d = opendir("/proc/self/fd")) {
    while (dirent* e = readdir(d)) {
      char path[300], target[64] = {};
      std::snprintf(path, sizeof path, "/proc/self/fd/%s", e->d_name);
      if (readlink(path, target, sizeof target - 1) > 0 && std::strncmp(target, "socket:", 7) == 0)
        ++n;
    }
    closedir(d);
  }
  return n;
}

}  // namespace nattest
