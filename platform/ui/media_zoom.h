// Zooming a picture full screen: a manager installed on picture views asks
// its delegate, when the user taps one, for the picture to show at once,
// the address of the full picture, the final frame, the controller to show
// it over and a title. Headless, the zoom is a record of those answers.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/media/image.h"
#include "platform/ui/controls.h"

class MediaZoom;

struct MediaZoomDelegate {
  virtual ~MediaZoomDelegate() = default;
  virtual std::shared_ptr<UIImage> imageForZoomingView(MediaZoom&, UIImageView& view) = 0;
  virtual std::string urlForZoomingView(MediaZoom&, UIImageView& view) = 0;
  virtual CGRect finalFrameForZoomingView(MediaZoom&, UIImageView& view) = 0;
  virtual std::shared_ptr<UIViewController> parentViewControllerForZoom(MediaZoom&) = 0;
  virtual std::string titleForZoomingView(MediaZoom&, UIImageView&) { return {}; }
};

class MediaZoom {
 public:
  explicit MediaZoom(std::weak_ptr<MediaZoomDelegate> delegate) : delegate_(std::move(delegate)) {}
  void installOnView(const std::shared_ptr<UIImageView>& view);
  bool isInstalledOn(const std::shared_ptr<UIImageView>& view) const;

  // The user's tap on a picture view (main thread): false when the manager
  // is not installed on it or has no delegate.
  bool zoomView(const std::shared_ptr<UIImageView>& view);
  // The user closes the zoomed picture.
  void dismiss();

  // The zoom on screen now.
  bool isZoomed() const { return zoomed_; }
  std::shared_ptr<UIImage> zoomedImage() const { return image_; }
  const std::string& zoomedURL() const { return url_; }
  CGRect zoomedFrame() const { return frame_; }
  const std::string& zoomedTitle() const { return title_; }
  std::shared_ptr<UIViewController> zoomedParent() const { return parent_.lock(); }

 private:
  std::weak_ptr<MediaZoomDelegate> delegate_;
  std::vector<std::weak_ptr<UIImageView>> views_;
  bool zoomed_ = false;
  std::shared_ptr<UIImage> image_;
  std::string url_;
  CGRect frame_;
  std::string title_;
  std::weak_ptr<UIViewController> parent_;
};
