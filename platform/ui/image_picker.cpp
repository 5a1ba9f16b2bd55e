/*
 * Runs the picker page: every source but the camera counts as available, the page shows a title
 * and a cancel button, and finishing or cancelling goes to the delegate when one is set, else the
 * picker dismisses itself.
 */
#include "platform/ui/image_picker.h"

UIImagePickerController::UIImagePickerController() : UIViewController("UIImagePickerController") {}

bool UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType type) {
  return type != UIImagePickerControllerSourceTypeCamera;
}

std::vector<std::string> UIImagePickerController::availableMediaTypesForSourceType(
    UIImagePickerControllerSourceType type) {
  // The camera gets no media types; every other source gets both image and movie.
  if (!isSourceTypeAvailable(type)) return {};
  return {"public.image", "public.movie"};
}

void UIImagePickerController::viewDidLoad() {
  auto root = view();
  auto title = std::make_shared<UILabel>(CGRect{100, 20, 120, 44});
  title->setText("照片");
  root->addSubview(title);
  auto cancelButton = std::make_shared<UIButton>(CGRect{250, 20, 70, 44});
  cancelButton->setTitle("取消", UIControlStateNormal);
  // Requires the picker to be owned by a shared_ptr; the weak capture keeps the button from
  // holding the picker alive.
  std::weak_ptr<UIImagePickerController> weak =
      std::static_pointer_cast<UIImagePickerController>(shared_from_this());
  cancelButton->addTarget(
      [weak](UIControl&) {
        if (auto p = weak.lock()) p->cancel();
      },
      UIControlEventTouchUpInside);
  root->addSubview(cancelButton);
}

void UIImagePickerController::finishPicking(const PlistValue& info) {
  // Keeps the picker alive through the delegate call or the dismissal, even if either drops other
  // references to it.
  auto keep = shared_from_this();
  if (auto d = delegate())
    d->didFinishPickingMediaWithInfo(*this, info);
  else
    dismissViewControllerAnimated(true);
}

void UIImagePickerController::cancel() {
  auto keep = shared_from_this();
  if (auto d = delegate())
    d->imagePickerControllerDidCancel(*this);
  else
    dismissViewControllerAnimated(true);
}
