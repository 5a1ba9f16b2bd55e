#include "platform/media/image_loader.h"

#include <algorithm>

#include "platform/core/runloop.h"
#include "platform/core/shared.h"
#include "platform/core/thread.h"
#include "platform/device/uidevice.h"
#include "platform/media/image_cache.h"

namespace {

// What a picture for `view` may decode into, in device pixels: a JPEG no
// more than the view (the screen while the view has no size yet), a PNG
// no more pixels than the screen.
UIImage::DecodeBounds boundsFor(const UIImageView& view) {
  const UIScreen& screen = UIScreen::mainScreen();
  const double scale = screen.scale();
  const CGRect sb = screen.bounds();
  const auto pixels = [scale](double points) {
    return static_cast<uint32_t>(std::clamp(points * scale, 1.0, 65535.0));
  };
  UIImage::DecodeBounds b;
  b.maxPngPixels = uint64_t{pixels(sb.width)} * pixels(sb.height);
  const CGRect vb = view.bounds();
  const bool sized = vb.width > 0 && vb.height > 0;
  b.boxWidth = pixels(sized ? vb.width : sb.width);
  b.boxHeight = pixels(sized ? vb.height : sb.height);
  return b;
}

// The host part of an address ("scheme://host:port/path" -> "host:port");
// the whole text when it has no scheme.
std::string hostOf(const std::string& url) {
  const auto scheme = url.find("://");
  const size_t start = scheme == std::string::npos ? 0 : scheme + 3;
  const auto end = url.find_first_of("/?#", start);
  return url.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace

ImageLoader& ImageLoader::sharedLoader() {
  static std::mutex m;
  static ImageLoader* shared = nullptr;
  std::lock_guard<std::mutex> l(m);
  if (!shared) {
    shared = new ImageLoader;
    platform_test::addResetHook([] {
      std::lock_guard<std::mutex> l2(m);
      delete shared;
      shared = nullptr;
    });
  }
  return *shared;
}

void ImageLoader::setFetcher(Fetcher fetcher) {
  std::lock_guard<std::mutex> l(s_->m);
  s_->fetcher = std::move(fetcher);
}

std::vector<std::string> ImageLoader::fetched() const {
  std::lock_guard<std::mutex> l(s_->m);
  return s_->fetched;
}

void ImageLoader::setImageWithURL(const std::shared_ptr<UIImageView>& view, const std::string& url,
                                  std::shared_ptr<UIImage> placeholder) {
  NSAssertMainThread("ImageLoader");
  if (!view) return;
  {
    std::lock_guard<std::mutex> l(s_->m);
    std::erase_if(s_->wanted, [](const auto& entry) { return entry.first.expired(); });
    s_->wanted[view] = url;
  }
  view->setImage(std::move(placeholder));
  if (url.empty()) return;
  const UIImage::DecodeBounds bounds = boundsFor(*view);
  // Cached bytes that no longer decode are fetched again.
  if (auto cached = ImageCache::sharedImageCache().imageDataForKey(url))
    if (auto image = UIImage::imageWithData(*cached, url, bounds)) {
      view->setImage(std::move(image));
      return;
    }
  Fetcher fetch;
  {
    std::lock_guard<std::mutex> l(s_->m);
    fetch = s_->fetcher;
  }
  if (!fetch) return;
  std::weak_ptr<UIImageView> weak = view;
  enqueue(s_, {hostOf(url), [s = s_, fetch, weak, url, bounds] {
    // A view reused for another row, or gone, no longer waits for it.
    if (!stillWanted(*s, weak, url)) return;
    auto bytes = fetch(url);
    {
      std::lock_guard<std::mutex> l(s->m);
      s->fetched.push_back(url);
    }
    // What is no picture leaves the placeholder and is not kept.
    std::shared_ptr<UIImage> image = bytes ? UIImage::imageWithData(*bytes, url, bounds) : nullptr;
    if (!image) return;
    ImageCache::sharedImageCache().storeImageData(url, *bytes);
    performSelectorOnMainThread([s, weak, url, image] { arrived(*s, weak, url, image); }, false);
  }});
}

bool ImageLoader::stillWanted(state_t& s, const std::weak_ptr<UIImageView>& view,
                              const std::string& url) {
  std::lock_guard<std::mutex> l(s.m);
  auto it = s.wanted.find(view);
  return !view.expired() && it != s.wanted.end() && it->second == url;
}

void ImageLoader::enqueue(const std::shared_ptr<state_t>& s, job_t job) {
  {
    std::lock_guard<std::mutex> l(s->m);
    s->queue.push_back(std::move(job));
    if (s->workers >= kPoolThreads) return;
    ++s->workers;
  }
  platform_detail::startTrackedThread("image loader", [s] {
    std::optional<std::string> host;  // of the job this thread ran last
    for (;;) {
      job_t next;
      {
        std::lock_guard<std::mutex> l(s->m);
        if (host && --s->busyHosts[*host] == 0) s->busyHosts.erase(*host);
        host.reset();
        auto it = std::find_if(s->queue.begin(), s->queue.end(), [&s](const job_t& j) {
          auto busy = s->busyHosts.find(j.host);
          return busy == s->busyHosts.end() || busy->second < kPoolThreadsPerHost;
        });
        if (it == s->queue.end()) {
          --s->workers;
          return;
        }
        next = std::move(*it);
        s->queue.erase(it);
        host = next.host;
        ++s->busyHosts[*host];
      }
      next.run();
    }
  });
}

void ImageLoader::arrived(state_t& s, const std::weak_ptr<UIImageView>& weak,
                          const std::string& url, const std::shared_ptr<UIImage>& image) {
  auto view = weak.lock();
  // The view has been given another address meanwhile (a reused cell).
  if (!view || !stillWanted(s, weak, url)) return;
  view->setImage(image);
}
