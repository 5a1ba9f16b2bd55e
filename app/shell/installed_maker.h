// A maker of pages that a later part of the app installs at start, so that
// a page can open another without depending on it. Tests install their own.
#pragma once
#include <mutex>
#include <utility>

template <class Maker>
class InstalledMaker {
 public:
  void install(Maker maker) {
    std::lock_guard<std::mutex> l(m_);
    maker_ = std::move(maker);
  }
  // A copy, so a call never runs under the lock.
  Maker get() const {
    std::lock_guard<std::mutex> l(m_);
    return maker_;
  }

 private:
  mutable std::mutex m_;
  Maker maker_;
};
