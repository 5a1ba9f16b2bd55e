// Pictures by address for image views: the placeholder at once, then the
// picture from the shared ImageCache or, when the cache has none, from the
// fetcher on a small shared pool of background threads, kept in the cache
// for the next time (so the cache's size and clearing act on it). The bytes
// are decoded (PNG or JPEG) into the picture, which is named by its
// address: a JPEG scaled down to the view's size in device pixels, a PNG
// only when it has no more pixels than the screen. Bytes that are no such
// picture leave the placeholder.
#pragma once
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/image.h"
#include "platform/ui/controls.h"

class ImageLoader {
 public:
  // The picture's bytes, or none when it cannot be had. Runs on a
  // background thread.
  using Fetcher = std::function<std::optional<std::vector<uint8_t>>(const std::string& url)>;

  // Threads that fetch and decode at most at once, for all views.
  static constexpr int kPoolThreads = 4;
  // Of those, the most that fetch from one host at once: a host that never
  // answers holds no more than these, and the others serve everyone else.
  static constexpr int kPoolThreadsPerHost = kPoolThreads / 2;

  static ImageLoader& sharedLoader();
  // Without a fetcher nothing is downloaded and placeholders stay.
  void setFetcher(Fetcher fetcher);
  // Main thread. A later call for the same view wins over a fetch still
  // under way; an empty address leaves the placeholder.
  void setImageWithURL(const std::shared_ptr<UIImageView>& view, const std::string& url,
                       std::shared_ptr<UIImage> placeholder);
  // Addresses handed to the fetcher, in order.
  std::vector<std::string> fetched() const;

 private:
  ImageLoader() = default;
  // One fetch waiting for a pool thread.
  struct job_t {
    std::string host;
    std::function<void()> run;
  };
  // Shared with fetches under way, which may outlive a run of the app.
  struct state_t {
    mutable std::mutex m;
    Fetcher fetcher;
    std::vector<std::string> fetched;
    // What each view asked for last.
    std::map<std::weak_ptr<UIImageView>, std::string, std::owner_less<>> wanted;
    // Fetches waiting for a pool thread, the pool threads running, and how
    // many of those fetch from each host.
    std::deque<job_t> queue;
    int workers = 0;
    std::map<std::string, int> busyHosts;
  };
  // Runs `job` on the pool: a thread is started while fewer than
  // kPoolThreads run; each takes the first queued job whose host has fewer
  // than kPoolThreadsPerHost under way, and ends when there is none.
  static void enqueue(const std::shared_ptr<state_t>& s, job_t job);
  // Whether the view still wants that address (false when it is gone).
  static bool stillWanted(state_t& s, const std::weak_ptr<UIImageView>& view,
                          const std::string& url);
  static void arrived(state_t& s, const std::weak_ptr<UIImageView>& view, const std::string& url,
                      const std::shared_ptr<UIImage>& image);
  std::shared_ptr<state_t> s_ = std::make_shared<state_t>();
};
