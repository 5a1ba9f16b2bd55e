// Pictures from outside are decoded within bounds: a JPEG at its view's
// size, a PNG no larger than the screen, nothing from data that end before
// the last line, and a page of pictures on a small shared pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "platform/core/thread.h"
#include "platform/harness/harness.h"
#include "platform/media/image_cache.h"
#include "platform/media/image_loader.h"

namespace {

using platform_test::Harness;
using bytes = std::vector<uint8_t>;

std::string imageName(const std::shared_ptr<UIImageView>& v) {
  return v->image() ? v->image()->name() : "(none)";
}

std::shared_ptr<UIImage> solid(int w, int h, uint8_t red) {
  std::vector<uint8_t> rgba;
  rgba.reserve(static_cast<size_t>(w) * h * 4);
  for (int i = 0; i < w * h; ++i) rgba.insert(rgba.end(), {red, 40, 200, 255});
  return UIImage::imageWithRGBA(w, h, std::move(rgba));
}

// An 8 x 8 JPEG whose frame header claims 4096 x 4096, without its end
// marker: well under a kilobyte that would decode into 16 Mpx of made-up
// pixels.
bytes bigHeaderJpeg() {
  bytes b = UIImageJPEGRepresentation(*solid(8, 8, 90), 0.9);
  for (size_t i = 0; i + 9 < b.size(); ++i)
    if (b[i] == 0xFF && b[i + 1] == 0xC0) {
      b[i + 5] = 0x10;  // height 4096
      b[i + 6] = 0x00;
      b[i + 7] = 0x10;  // width 4096
      b[i + 8] = 0x00;
      break;
    }
  b.resize(b.size() - 2);
  return b;
}

TEST(PictureBoundsTest, AJpegWhoseDataEndBeforeItsLastLineIsRefused) {
  const bytes b = bigHeaderJpeg();
  ASSERT_LT(b.size(), 1024u);
  EXPECT_EQ(UIImage::imageWithData(b, "big"), nullptr);
  EXPECT_EQ(UIImage::imageWithData(b, "big", {80, 60, UIImage::kMaxDecodedPixels}), nullptr);
  // The same picture with its true size is read.
  EXPECT_NE(UIImage::imageWithData(UIImageJPEGRepresentation(*solid(8, 8, 90), 0.9), "whole"),
            nullptr);
}

// The loader keeps the placeholder and does not keep the bytes.
TEST(PictureBoundsTest, TheLoaderKeepsThePlaceholderForACutJpeg) {
  Harness h;
  auto& loader = ImageLoader::sharedLoader();
  const bytes b = bigHeaderJpeg();
  loader.setFetcher([&](const std::string&) -> std::optional<bytes> { return b; });
  auto view = std::make_shared<UIImageView>(CGRect{0, 0, 40, 30});
  loader.setImageWithURL(view, "http://img/big.jpg", UIImage::imageNamed("wait.png"));
  h.settle();
  EXPECT_EQ(imageName(view), "wait.png");
  EXPECT_FALSE(ImageCache::sharedImageCache().imageDataForKey("http://img/big.jpg"));
}

// A JPEG comes out no larger than its view in device pixels (twice its
// points here), its aspect and colour kept; a smaller one keeps its size.
TEST(PictureBoundsTest, AJpegIsDecodedAtItsViewsSize) {
  Harness h;
  auto& loader = ImageLoader::sharedLoader();
  const bytes big = UIImageJPEGRepresentation(*solid(1000, 750, 200), 0.9);
  const bytes small = UIImageJPEGRepresentation(*solid(30, 20, 200), 0.9);
  loader.setFetcher([&](const std::string& url) -> std::optional<bytes> {
    return url.find("small") != std::string::npos ? small : big;
  });
  struct row_t {
    CGRect frame;
    std::string url;
    int width, height;
  };
  const row_t rows[] = {
      {{0, 0, 80, 60}, "http://img/big1.jpg", 160, 120},
      {{0, 0, 100, 100}, "http://img/big2.jpg", 200, 150},
      {{0, 0, 30, 300}, "http://img/big3.jpg", 60, 45},
      {{0, 0, 80, 60}, "http://img/small.jpg", 30, 20},
  };
  for (const row_t& r : rows) {
    SCOPED_TRACE(r.url + " " + std::to_string(r.frame.width));
    auto view = std::make_shared<UIImageView>(r.frame);
    loader.setImageWithURL(view, r.url, UIImage::imageNamed("wait.png"));
    h.settle();
    ASSERT_EQ(imageName(view), r.url);
    EXPECT_EQ(view->image()->width(), r.width);
    EXPECT_EQ(view->image()->height(), r.height);
    EXPECT_NEAR(view->image()->rgba()[0], 200, 8);
    EXPECT_NEAR(view->image()->rgba()[2], 200, 8);
  }
  // The cached bytes decode at the size of the view that shows them.
  auto other = std::make_shared<UIImageView>(CGRect{0, 0, 20, 20});
  loader.setImageWithURL(other, "http://img/big1.jpg", nullptr);
  ASSERT_EQ(imageName(other), "http://img/big1.jpg");
  EXPECT_EQ(other->image()->width(), 40);
  EXPECT_EQ(other->image()->height(), 30);
}

// The screen is 640 x 1136 device pixels: a PNG of more pixels is refused.
TEST(PictureBoundsTest, APngLargerThanTheScreenIsRefused) {
  Harness h;
  auto& loader = ImageLoader::sharedLoader();
  const bytes fits = UIImagePNGRepresentation(*solid(1136, 640, 7));
  const bytes larger = UIImagePNGRepresentation(*solid(641, 1136, 7));
  loader.setFetcher([&](const std::string& url) -> std::optional<bytes> {
    return url.find("larger") != std::string::npos ? larger : fits;
  });
  for (const std::string url : {"http://img/fits.png", "http://img/larger.png"}) {
    auto view = std::make_shared<UIImageView>(CGRect{0, 0, 40, 40});
    loader.setImageWithURL(view, url, UIImage::imageNamed("wait.png"));
    h.settle();
    if (url.find("larger") != std::string::npos) {
      EXPECT_EQ(imageName(view), "wait.png");
    } else {
      ASSERT_EQ(imageName(view), url);
      EXPECT_EQ(view->image()->width() * view->image()->height(), 1136 * 640);
    }
  }
}

// A page of thumbnails from two hosts: the fetches and decodes share a few
// threads, and every picture holds no more pixels than its view.
TEST(PictureBoundsTest, APageOfPicturesSharesASmallPool) {
  Harness h;
  auto& loader = ImageLoader::sharedLoader();
  const bytes cut = bigHeaderJpeg();
  const bytes big = UIImageJPEGRepresentation(*solid(1024, 768, 120), 0.8);
  std::atomic<bool> open{false};
  std::atomic<int> inside{0}, most{0};
  loader.setFetcher([&](const std::string& url) -> std::optional<bytes> {
    const int n = ++inside;
    int seen = most.load();
    while (n > seen && !most.compare_exchange_weak(seen, n)) {
    }
    parkThreadUntil([&] { return open.load(); });
    --inside;
    return url.find("cut") != std::string::npos ? cut : big;
  });
  std::vector<std::shared_ptr<UIImageView>> views;
  for (int i = 0; i < 16; ++i) {
    views.push_back(std::make_shared<UIImageView>(CGRect{0, 0, 40, 30}));
    loader.setImageWithURL(
        views.back(),
        "http://img" + std::to_string(i % 2) + "/" + std::string(i % 2 ? "cut" : "big") +
            std::to_string(i) + ".jpg",
        UIImage::imageNamed("wait.png"));
  }
  const auto loaders = [] {
    const auto live = platform_test::liveThreads();
    return std::count_if(live.begin(), live.end(),
                         [](const auto& t) { return t.name == "image loader"; });
  };
  EXPECT_EQ(loaders(), ImageLoader::kPoolThreads);
  open = true;
  wakeParkedThreads();
  h.settle();
  EXPECT_LE(most.load(), ImageLoader::kPoolThreads);
  EXPECT_EQ(loader.fetched().size(), views.size());
  for (size_t i = 0; i < views.size(); ++i) {
    SCOPED_TRACE(i);
    if (i % 2) {
      EXPECT_EQ(imageName(views[i]), "wait.png");
    } else {
      ASSERT_NE(imageName(views[i]), "wait.png");
      EXPECT_EQ(views[i]->image()->width(), 80);
      EXPECT_EQ(views[i]->image()->height(), 60);
      EXPECT_EQ(views[i]->image()->rgba().size(), 80u * 60 * 4);
    }
  }
}

}  // namespace
