#include "platform/media/image_loader.h"

#include "platform/core/runloop.h"
#include "platform/core/shared.h"
#include "platform/core/thread.h"
#include "platform/media/image_cache.h"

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
  // Cached bytes that no longer decode are fetched again.
  if (auto cached = ImageCache::sharedImageCache().imageDataForKey(url))
    if (auto image = UIImage::imageWithData(*cached, url)) {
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
  performSelectorInBackground("image loader", [s = s_, fetch, weak, url] {
    auto bytes = fetch(url);
    {
      std::lock_guard<std::mutex> l(s->m);
      s->fetched.push_back(url);
    }
    // What is no picture leaves the placeholder and is not kept.
    std::shared_ptr<UIImage> image = bytes ? UIImage::imageWithData(*bytes, url) : nullptr;
    if (!image) return;
    ImageCache::sharedImageCache().storeImageData(url, *bytes);
    performSelectorOnMainThread([s, weak, url, image] { arrived(*s, weak, url, image); }, false);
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
