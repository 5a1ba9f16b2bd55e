// A progress overlay: a box over a view with an activity mark or only text,
// a main line and a detail line. It can stay up while a task runs on a
// background thread.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/view.h"

enum ProgressOverlayMode { ProgressOverlayModeIndeterminate = 0, ProgressOverlayModeText = 5 };

class ProgressOverlay : public UIView {
 public:
  using UIView::UIView;
  // An overlay covering `view`, hidden until shown; the caller adds it.
  static std::shared_ptr<ProgressOverlay> initWithView(const std::shared_ptr<UIView>& view);

  ProgressOverlayMode mode() const { return mode_; }
  void setMode(ProgressOverlayMode m) { mode_ = m; }
  const std::string& labelText() const { return label_; }
  void setLabelText(std::string t) { label_ = std::move(t); }
  const std::string& detailsLabelText() const { return details_; }
  void setDetailsLabelText(std::string t) { details_ = std::move(t); }
  bool removeFromSuperViewOnHide() const { return remove_on_hide_; }
  void setRemoveFromSuperViewOnHide(bool r) { remove_on_hide_ = r; }

  void show(bool animated);
  void hide(bool animated);
  // Shows the overlay, runs `task` on a new background thread and hides the
  // overlay on the main thread once the task has returned.
  void showWhileExecuting(std::function<void()> task, bool animated);

  std::string kind() const override { return "overlay"; }
  std::string screenDetails() const override;

 private:
  ProgressOverlayMode mode_ = ProgressOverlayModeIndeterminate;
  std::string label_, details_;
  bool remove_on_hide_ = false;
};
