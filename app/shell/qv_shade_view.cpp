/*
 * Builds and drives a busy overlay: a half-transparent black root holding a centred round image
 * and two white centred labels, registered once as the layout for the nib name "QVShadeView".
 * viewDidLoad looks the three subviews up by their outlet names. The public setters and
 * BeginAnnimation queue work onto the main thread through onMain, which holds only a weak
 * reference, so a shade that is gone by then is skipped. Each appearance restarts the spin.
 */
#include "app/shell/qv_shade_view.h"

#include <mutex>
#include <numbers>

#include "platform/core/runloop.h"

namespace {

void buildShade(UIViewController&, UIView& root) {
  const CGRect b = root.bounds();
  root.setBackgroundColor(UIColor::colorWithRed(0, 0, 0, 0.5));
  // The round image is 40 by 40, centred across and set 60 above the middle; on 320 by 480 bounds
  // it sits at (140, 180), with the message at y 240 and the progress text at y 268.
  auto round = std::make_shared<UIImageView>(CGRect{b.width / 2 - 20, b.height / 2 - 60, 40, 40});
  round->setOutletName("loadRoundImgView");
  round->setImage(UIImage::imageNamed("loading_round.png"));
  root.addSubview(round);
  auto shade = std::make_shared<UILabel>(CGRect{20, b.height / 2, b.width - 40, 24});
  shade->setOutletName("shadeLab");
  shade->setTextColor(UIColor::whiteColor());
  shade->setTextAlignment(NSTextAlignmentCenter);
  root.addSubview(shade);
  auto progress = std::make_shared<UILabel>(CGRect{20, b.height / 2 + 28, b.width - 40, 20});
  progress->setOutletName("progressLab");
  progress->setTextColor(UIColor::whiteColor());
  progress->setTextAlignment(NSTextAlignmentCenter);
  root.addSubview(progress);
}

}  // namespace

QVShadeView::QVShadeView(std::string nibName) : UIViewController(std::move(nibName)) {
  static std::once_flag once;
  // call_once registers the builder a single time however many shades are constructed.
  std::call_once(once, [] { UIViewController::registerNib("QVShadeView", buildShade); });
}

void QVShadeView::viewDidLoad() {
  auto& root = *view();
  loadRoundImgView_ = outlet<UIImageView>(root, "loadRoundImgView");
  shadeLab_ = outlet<UILabel>(root, "shadeLab");
  progressLab_ = outlet<UILabel>(root, "progressLab");
}

void QVShadeView::viewWillAppear(bool) { startRoundAnimation(); }

void QVShadeView::onMain(std::function<void(QVShadeView&)> fn) {
  std::weak_ptr<UIViewController> weak = weak_from_this();
  performSelectorOnMainThread(
      [weak, fn = std::move(fn)] {
        // The cast holds because the weak pointer was taken from this QVShadeView.
        if (auto self = std::static_pointer_cast<QVShadeView>(weak.lock())) fn(*self);
      },
      false);
}

void QVShadeView::SetLabel(const std::string& text) {
  onMain([text](QVShadeView& s) { s.setmylabel(text); });
}

void QVShadeView::SetProgressLabel(const std::string& text) {
  onMain([text](QVShadeView& s) { s.setmyprogresslabel(text); });
}

void QVShadeView::BeginAnnimation() {
  onMain([](QVShadeView& s) { s.startRoundAnimation(); });
}

void QVShadeView::setmylabel(const std::string& text) {
  // The view is requested before the outlet is checked, since the outlets are only set by
  // viewDidLoad.
  view();
  if (shadeLab_) shadeLab_->setText(text);
}

void QVShadeView::setmyprogresslabel(const std::string& text) {
  view();
  if (progressLab_) progressLab_->setText(text);
}

void QVShadeView::startRoundAnimation() {
  view();
  if (!loadRoundImgView_) return;
  auto spin = CABasicAnimation::animationWithKeyPath("transform.rotation.z");
  // With cumulative set, each repeat adds a full turn instead of snapping back, so at 1.5 s per
  // turn and 1000 repeats the spin lasts at most 1500 s.
  spin.toValue = static_cast<float>(2 * std::numbers::pi);
  spin.duration = kShadeSpinPeriod;
  spin.cumulative = true;
  spin.repeatCount = kShadeSpinRepeats;
  loadRoundImgView_->layer().addAnimation(spin, "rotationAnimation");
}
