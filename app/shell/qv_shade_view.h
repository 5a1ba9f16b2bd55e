// The app's one busy shade: a spinning image, a message and a progress
// text over the whole window. Its setters may be called from any thread:
// they hand the work to the main thread and return at once.
#pragma once
#include <functional>
#include <memory>
#include <string>

#include "platform/ui/controls.h"

// The spin: one turn per period, for at most this many turns.
constexpr double kShadeSpinPeriod = 1.5;
constexpr double kShadeSpinRepeats = 1000;

class QVShadeView : public UIViewController {
 public:
  explicit QVShadeView(std::string nibName = "QVShadeView");

  void SetLabel(const std::string& text);
  void SetProgressLabel(const std::string& text);
  void BeginAnnimation();
  // Main thread.
  void setmylabel(const std::string& text);
  void setmyprogresslabel(const std::string& text);
  void startRoundAnimation();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  std::shared_ptr<UIImageView> loadRoundImgView() const { return loadRoundImgView_; }
  std::shared_ptr<UILabel> shadeLab() const { return shadeLab_; }
  std::shared_ptr<UILabel> progressLab() const { return progressLab_; }

 private:
  // Runs `fn` on the shade on the main thread, later; dropped when it went.
  void onMain(std::function<void(QVShadeView&)> fn);
  std::shared_ptr<UIImageView> loadRoundImgView_;
  std::shared_ptr<UILabel> shadeLab_, progressLab_;
};
