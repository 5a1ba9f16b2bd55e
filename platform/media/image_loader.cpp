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
  auto& wanted = s_->wanted;
  std::erase_if(wanted, [](const auto& entry) { return entry.first.expired(); });
  wanted[view] = url;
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
  enqueue(s_, [s = s_, fetch, weak, url, bounds] {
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
  });
}

void ImageLoader::enqueue(const std::shared_ptr<state_t>& s, std::function<void()> job) {
  {
    std::lock_guard<std::mutex> l(s->m);
    s->queue.push_back(std::move(job));
    if (s->workers >= kPoolThreads) return;
    ++s->workers;
  }
  platform_detail::startTrackedThread("image loader", [s] {
    for (;;) {
      std::function<void()> next;
      {
        std::lock_guard<std::mutex> l(s->m);
        if (s->queue.empty()) {
          --s->workers;
          return;
        }
        next = std::move(s->queue.front());
        s->queue.pop_front();
      }
      next();
    }
  });
}

void ImageLoader::arrived(state_t& s, const std::weak_ptr<UIImageView>& weak,
                          const std::string& url, const std::shared_ptr<UIImage>& image) {
  auto view = weak.lock();
  if (!view) return;
  auto it = s.wanted.find(weak);
  // The view has been given another address meanwhile (a reused cell).
  if (it == s.wanted.end() || it->second != url) return;
  view->setImage(image);
}
