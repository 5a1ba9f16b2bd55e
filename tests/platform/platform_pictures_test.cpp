// The picture loader, the picture zoom and date formatting.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>

#include "platform/core/thread.h"
#include "platform/foundation/date_formatter.h"
#include "platform/harness/harness.h"
#include "platform/media/image_cache.h"
#include "platform/media/image_loader.h"
#include "platform/ui/media_zoom.h"

namespace {

using platform_test::Harness;

std::string imageName(const std::shared_ptr<UIImageView>& v) {
  return v->image() ? v->image()->name() : "(none)";
}

// A w x h picture of one colour, as PNG or JPEG file bytes.
std::vector<uint8_t> pictureBytes(int w, int h, uint8_t red, bool jpeg = false) {
  std::vector<uint8_t> rgba;
  for (int i = 0; i < w * h; ++i) rgba.insert(rgba.end(), {red, 40, 200, 255});
  auto image = UIImage::imageWithRGBA(w, h, std::move(rgba));
  return jpeg ? UIImageJPEGRepresentation(*image, 0.9) : UIImagePNGRepresentation(*image);
}

// A fetch runs in the background, so the view shows the placeholder until settle() runs the
// pending work; the fetched picture then takes the address as its name.
TEST(ImageLoaderTest, PlaceholderThenFetchedPictureKeptInTheCache) {
  Harness h;
  auto& loader = ImageLoader::sharedLoader();
  // Atomic because the fetcher may be called from a loader thread rather than the test thread.
  std::atomic<int> fetches{0};
  const std::vector<uint8_t> png = pictureBytes(3, 2, 250);
  loader.setFetcher([&](const std::string& url) -> std::optional<std::vector<uint8_t>> {
    ++fetches;
    // An address containing "missing" yields no bytes, which is the failed fetch checked near the
    // end of this test.
    if (url.find("missing") != std::string::npos) return std::nullopt;
    return png;
  });
  auto view = std::make_shared<UIImageView>(CGRect{0, 0, 10, 10});
  loader.setImageWithURL(view, "http://img/a.jpg", UIImage::imageNamed("wait.png"));
  EXPECT_EQ(imageName(view), "wait.png");
  h.settle();
  EXPECT_EQ(imageName(view), "http://img/a.jpg");
  EXPECT_EQ(view->image()->width(), 3);
  EXPECT_EQ(view->image()->height(), 2);
  // The cache size equals the PNG byte count, so the cache counts the file bytes it was given
  // rather than the decoded RGBA pixels.
  EXPECT_EQ(ImageCache::sharedImageCache().getSize(), png.size());
  // A second view of the same address comes from the cache at once.
  auto other = std::make_shared<UIImageView>(CGRect{0, 0, 10, 10});
  loader.setImageWithURL(other, "http://img/a.jpg", UIImage::imageNamed("wait.png"));
  // No settle() comes before this check: an address already in the cache is shown at once, without
  // passing through the placeholder.
  EXPECT_EQ(imageName(other), "http://img/a.jpg");
  EXPECT_EQ(other->image()->rgba(), view->image()->rgba());
  h.settle();
  // Still one fetch after settle(), so the cache hit did not also start a fetch in the background.
  EXPECT_EQ(fetches, 1);
  // After clearing, the picture is fetched again.
  ImageCache::sharedImageCache().clearDisk();
  ImageCache::sharedImageCache().clearMemory();
  loader.setImageWithURL(other, "http://img/a.jpg", UIImage::imageNamed("wait.png"));
  h.settle();
  EXPECT_EQ(fetches, 2);
  // A picture that cannot be had, and no address, leave the placeholder.
  loader.setImageWithURL(view, "http://img/missing.jpg", UIImage::imageNamed("wait.png"));
  h.settle();
  EXPECT_EQ(imageName(view), "wait.png");
  // An empty address shows its placeholder and never reaches the fetcher, as the three entries of
  // fetched() below show.
  loader.setImageWithURL(view, "", UIImage::imageNamed("none.png"));
  h.settle();
  EXPECT_EQ(imageName(view), "none.png");
  // fetched() lists each address handed to the fetcher in call order, including repeats and the
  // failed one.
  EXPECT_EQ(loader.fetched(), (std::vector<std::string>{"http://img/a.jpg", "http://img/a.jpg",
                                                        "http://img/missing.jpg"}));
}

TEST(ImageLoaderTest, AViewGivenAnotherAddressKeepsTheLaterPicture) {
  Harness h;
  auto& loader = ImageLoader::sharedLoader();
  loader.setFetcher([](const std::string& url) -> std::optional<std::vector<uint8_t>> {
    return pictureBytes(1, 1, url.find("old") != std::string::npos ? 10 : 20);
  });
  auto view = std::make_shared<UIImageView>(CGRect{0, 0, 10, 10});
  // Both requests are queued before settle(), and the view must end with the later one (red 20),
  // whatever order the two fetches finish in.
  loader.setImageWithURL(view, "http://img/old.jpg", nullptr);
  loader.setImageWithURL(view, "http://img/new.jpg", nullptr);
  h.settle();
  EXPECT_EQ(imageName(view), "http://img/new.jpg");
  EXPECT_EQ(view->image()->rgba()[0], 20);
}

TEST(ImageLoaderTest, BytesThatAreNoPictureLeaveThePlaceholderAndAreNotKept) {
  Harness h;
  auto& loader = ImageLoader::sharedLoader();
  std::vector<uint8_t> png = pictureBytes(4, 4, 1);
  std::vector<uint8_t> jpeg = pictureBytes(16, 16, 1, true);
  // None of the four bodies is a whole picture: markup text, a PNG cut after 40 bytes, a JPEG cut
  // after 20 bytes, and no bytes at all.
  const std::map<std::string, std::vector<uint8_t>> bodies = {
      {"http://img/html", {'<', 'h', 't', 'm', 'l', '>'}},
      {"http://img/half.png", std::vector<uint8_t>(png.begin(), png.begin() + 40)},
      {"http://img/half.jpg", std::vector<uint8_t>(jpeg.begin(), jpeg.begin() + 20)},
      {"http://img/empty", {}},
  };
  loader.setFetcher([&](const std::string& url) -> std::optional<std::vector<uint8_t>> {
    // at() throws for any address that is not in the map.
    return bodies.at(url);
  });
  for (const auto& [url, body] : bodies) {
    SCOPED_TRACE(url);
    auto view = std::make_shared<UIImageView>(CGRect{0, 0, 10, 10});
    loader.setImageWithURL(view, url, UIImage::imageNamed("wait.png"));
    h.settle();
    EXPECT_EQ(imageName(view), "wait.png");
    // Bytes that failed to decode must not reach the cache, so a later request for the same
    // address does not find them there.
    EXPECT_FALSE(ImageCache::sharedImageCache().imageDataForKey(url));
  }
  // Each of the four addresses was handed to the fetcher exactly once.
  EXPECT_EQ(loader.fetched().size(), bodies.size());
}

// A host that never answers holds no more than half the pool: after twenty
// of its pictures were asked for, a picture of another host still arrives.
TEST(ImageLoaderTest, ASilentHostLeavesThePoolToOtherHosts) {
  Harness h;
  auto& loader = ImageLoader::sharedLoader();
  std::atomic<bool> answer{false};
  std::atomic<int> silentFetches{0};
  const std::vector<uint8_t> png = pictureBytes(2, 2, 9);
  loader.setFetcher([&](const std::string& url) -> std::optional<std::vector<uint8_t>> {
    if (url.find("//silent.example/") == std::string::npos) return png;
    ++silentFetches;
    // Parks the pool thread until answer is set, holding it the way a host that never replies
    // would.
    parkThreadUntil([&answer] { return answer.load(); });
    return std::nullopt;
  });
  std::vector<std::shared_ptr<UIImageView>> silent;
  for (int i = 0; i < 20; ++i) {
    silent.push_back(std::make_shared<UIImageView>(CGRect{0, 0, 10, 10}));
    loader.setImageWithURL(silent.back(), "http://silent.example/" + std::to_string(i) + ".png",
                           UIImage::imageNamed("wait.png"));
  }
  auto view = std::make_shared<UIImageView>(CGRect{0, 0, 10, 10});
  loader.setImageWithURL(view, "http://live.example/a.png", UIImage::imageNamed("wait.png"));
  h.settle();
  EXPECT_EQ(imageName(view), "http://live.example/a.png");
  // Only kPoolThreadsPerHost of the twenty silent fetches have started; the rest wait in the queue
  // while the other host's picture still got a thread.
  EXPECT_EQ(silentFetches, ImageLoader::kPoolThreadsPerHost);
  answer = true;
  wakeParkedThreads();
  h.settle();
  // After waking, all twenty queued fetches eventually run, so holding them back did not drop any.
  EXPECT_EQ(silentFetches, 20);
}

// A fetch still waiting for a pool thread is dropped once its view wants
// another address or is gone; only what is still wanted is fetched.
TEST(ImageLoaderTest, AFetchNoLongerWantedIsNotMade) {
  Harness h;
  auto& loader = ImageLoader::sharedLoader();
  std::atomic<bool> answer{false};
  loader.setFetcher([&](const std::string& url) -> std::optional<std::vector<uint8_t>> {
    if (url.find("//busy") != std::string::npos)
      parkThreadUntil([&answer] { return answer.load(); });
    return pictureBytes(1, 1, 7);
  });
  // Every pool thread held, two hosts' worth.
  std::vector<std::shared_ptr<UIImageView>> holders;
  for (int i = 0; i < ImageLoader::kPoolThreads; ++i) {
    holders.push_back(std::make_shared<UIImageView>(CGRect{0, 0, 10, 10}));
    // i % 2 alternates between busy0 and busy1, spreading the holders over two hosts.
    loader.setImageWithURL(holders.back(),
                           "http://busy" + std::to_string(i % 2) + ".example/" +
                               std::to_string(i) + ".png",
                           nullptr);
  }
  // settle() lets the holders start and park, so the requests below find no free thread and stay
  // queued.
  h.settle();
  auto reused = std::make_shared<UIImageView>(CGRect{0, 0, 10, 10});
  auto freed = std::make_shared<UIImageView>(CGRect{0, 0, 10, 10});
  loader.setImageWithURL(reused, "http://img.example/row1.png", nullptr);
  loader.setImageWithURL(freed, "http://img.example/row2.png", nullptr);
  // Giving reused a new address while row1 is still queued supersedes row1.
  loader.setImageWithURL(reused, "http://img.example/row3.png", nullptr);
  // Releasing the test's only pointer destroys the view, so its queued row2 request has no view
  // left to fill.
  freed.reset();
  answer = true;
  wakeParkedThreads();
  h.settle();
  EXPECT_EQ(imageName(reused), "http://img.example/row3.png");
  const auto fetched = loader.fetched();
  EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "http://img.example/row1.png"), 0);
  EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "http://img.example/row2.png"), 0);
  // Only row3, the address still wanted, was fetched, and only once.
  EXPECT_EQ(std::count(fetched.begin(), fetched.end(), "http://img.example/row3.png"), 1);
}

TEST(ImageTest, PngAndJpegBytesDecodeIntoPixels) {
  auto png = UIImage::imageWithData(pictureBytes(5, 3, 123), "a");
  ASSERT_NE(png, nullptr);
  EXPECT_EQ(png->name(), "a");
  EXPECT_EQ(png->width(), 5);
  EXPECT_EQ(png->height(), 3);
  ASSERT_EQ(png->rgba().size(), 5u * 3 * 4);
  // The first pixel matches the bytes it was built from exactly, since PNG is lossless.
  EXPECT_EQ((std::vector<uint8_t>(png->rgba().begin(), png->rgba().begin() + 4)),
            (std::vector<uint8_t>{123, 40, 200, 255}));
  auto jpeg = UIImage::imageWithData(pictureBytes(16, 8, 200, true), "b");
  ASSERT_NE(jpeg, nullptr);
  EXPECT_EQ(jpeg->width(), 16);
  EXPECT_EQ(jpeg->height(), 8);
  ASSERT_EQ(jpeg->rgba().size(), 16u * 8 * 4);
  // Lossy, but near the colour it was made of, and opaque.
  EXPECT_NEAR(jpeg->rgba()[0], 200, 8);
  EXPECT_NEAR(jpeg->rgba()[2], 200, 8);
  EXPECT_EQ(jpeg->rgba()[3], 255);
  // Three bytes that open like a JPEG, and an empty buffer, both give nullptr rather than an empty
  // image.
  EXPECT_EQ(UIImage::imageWithData({0xFF, 0xD8, 0xFF}), nullptr);
  EXPECT_EQ(UIImage::imageWithData({}), nullptr);
}

TEST(ImageLoaderTest, WithoutAFetcherThePlaceholderStays) {
  Harness h;
  auto view = std::make_shared<UIImageView>(CGRect{0, 0, 10, 10});
  ImageLoader::sharedLoader().setImageWithURL(view, "http://img/a.jpg",
                                              UIImage::imageNamed("p.png"));
  h.settle();
  EXPECT_EQ(imageName(view), "p.png");
  // Nothing is recorded as fetched when no fetcher was set in this run.
  EXPECT_TRUE(ImageLoader::sharedLoader().fetched().empty());
}

struct ZoomAnswers : MediaZoomDelegate {
  std::shared_ptr<UIViewController> parent = std::make_shared<UIViewController>("P");
  int asked = 0;
  // asked counts image requests, so the test can show that a view that was never installed does
  // not reach the delegate.
  std::shared_ptr<UIImage> imageForZoomingView(MediaZoom&, UIImageView& v) override {
    ++asked;
    return v.image();
  }
  std::string urlForZoomingView(MediaZoom&, UIImageView& v) override {
    return "http://img/" + std::to_string(v.tag());
  }
  CGRect finalFrameForZoomingView(MediaZoom&, UIImageView&) override { return {0, 0, 320, 480}; }
  std::shared_ptr<UIViewController> parentViewControllerForZoom(MediaZoom&) override {
    return parent;
  }
};

TEST(MediaZoomTest, RecordsTheAnswersForInstalledViewsOnly) {
  Harness h;
  auto answers = std::make_shared<ZoomAnswers>();
  MediaZoom zoom(answers);
  auto view = std::make_shared<UIImageView>(CGRect{0, 0, 10, 10});
  view->setTag(4);
  view->setImage(UIImage::imageNamed("small.png"));
  auto stranger = std::make_shared<UIImageView>(CGRect{0, 0, 10, 10});
  // stranger was never installed, so zoomView refuses it without asking the delegate (asked stays
  // 0).
  EXPECT_FALSE(zoom.zoomView(stranger));
  EXPECT_EQ(answers->asked, 0);
  zoom.installOnView(view);
  // Installing the same view twice is accepted, and the zoom below still works.
  zoom.installOnView(view);
  ASSERT_TRUE(zoom.zoomView(view));
  EXPECT_TRUE(zoom.isZoomed());
  EXPECT_EQ(zoom.zoomedImage()->name(), "small.png");
  EXPECT_EQ(zoom.zoomedURL(), "http://img/4");
  EXPECT_EQ(zoom.zoomedFrame(), (CGRect{0, 0, 320, 480}));
  EXPECT_EQ(zoom.zoomedParent(), answers->parent);
  // The delegate gives no title, so the zoomed title is empty.
  EXPECT_EQ(zoom.zoomedTitle(), "");
  zoom.dismiss();
  EXPECT_FALSE(zoom.isZoomed());
  EXPECT_EQ(zoom.zoomedURL(), "");
  answers.reset();
  // After the test drops its pointer, zoomView fails, so the zoom does not keep its delegate
  // alive.
  EXPECT_FALSE(zoom.zoomView(view)) << "no delegate any more";
}

TEST(DateFormatterTest, ParsesWholeTextsOnlyAndFormatsInItsZone) {
  Harness h;  // Asia/Shanghai
  NSDateFormatter f;
  f.setDateFormat("yyyy-MM-dd HH:mm:ss.SSS");
  auto d = f.dateFromString("2015-01-01 10:00:00.250");
  ASSERT_TRUE(d);
  // The 250 milliseconds appear as .25 of a second in the interval.
  EXPECT_DOUBLE_EQ(d->timeIntervalSince1970(), 1420077600.25);
  EXPECT_EQ(f.stringFromDate(*d), "2015-01-01 10:00:00.250");
  // Each text breaks one rule: no milliseconds, trailing text, a day past the month's end, hour
  // 25, empty text, and words.
  for (const char* bad : {"2015-01-01 10:00:00", "2015-01-01 10:00:00.250 extra",
                          "2015-02-30 10:00:00.000", "2015-01-01 25:00:00.000", "", "yesterday"})
    EXPECT_FALSE(f.dateFromString(bad)) << bad;
  NSDateFormatter today;
  today.setDateFormat("今天 HH:mm:ss");
  // Characters outside the pattern letters are copied as they are, and HH:mm:ss are filled in.
  EXPECT_EQ(today.stringFromDate(*d), "今天 10:00:00");
  today.setTimeZone(NSTimeZone::timeZoneWithName("UTC"));
  // Here UTC is eight hours behind the formatter's default zone, so 10:00 becomes 02:00.
  EXPECT_EQ(today.stringFromDate(*d), "今天 02:00:00");
}

}  // namespace
