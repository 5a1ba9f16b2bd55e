// The system's picture picker, shown as a modal page. Headless, a choice is
// made by the harness (finishPicking); the page's "取消" cancels. With a
// delegate the delegate hears of either and closes the picker itself;
// without one the picker closes on its own.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/foundation/plist.h"
#include "platform/ui/controls.h"

enum UIImagePickerControllerSourceType {
  UIImagePickerControllerSourceTypePhotoLibrary = 0,
  UIImagePickerControllerSourceTypeCamera = 1,
  UIImagePickerControllerSourceTypeSavedPhotosAlbum = 2
};

class UIImagePickerController;

struct UIImagePickerControllerDelegate {
  virtual ~UIImagePickerControllerDelegate() = default;
  virtual void didFinishPickingMediaWithInfo(UIImagePickerController&, const PlistValue&) {}
  virtual void imagePickerControllerDidCancel(UIImagePickerController&) {}
};

class UIImagePickerController : public UIViewController {
 public:
  UIImagePickerController();
  // The album is there; this phone has no camera.
  static bool isSourceTypeAvailable(UIImagePickerControllerSourceType type);
  static std::vector<std::string> availableMediaTypesForSourceType(
      UIImagePickerControllerSourceType type);

  UIImagePickerControllerSourceType sourceType() const { return source_; }
  void setSourceType(UIImagePickerControllerSourceType s) { source_ = s; }
  const std::vector<std::string>& mediaTypes() const { return media_; }
  void setMediaTypes(std::vector<std::string> m) { media_ = std::move(m); }
  bool allowsEditing() const { return editing_; }
  void setAllowsEditing(bool e) { editing_ = e; }
  std::shared_ptr<UIImagePickerControllerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<UIImagePickerControllerDelegate> d) { delegate_ = std::move(d); }

  void viewDidLoad() override;
  // The user picked a picture (info as the platform gives it).
  void finishPicking(const PlistValue& info);
  void cancel();

 private:
  UIImagePickerControllerSourceType source_ = UIImagePickerControllerSourceTypePhotoLibrary;
  std::vector<std::string> media_{"public.image"};
  bool editing_ = false;
  std::weak_ptr<UIImagePickerControllerDelegate> delegate_;
};
