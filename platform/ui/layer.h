// A view's layer: its look (corners, shadow) and the animations added to it.
// Animations are recorded, not run.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <vector>

struct CGSize {
  double width = 0, height = 0;
  bool operator==(const CGSize&) const = default;
};

struct CABasicAnimation {
  static CABasicAnimation animationWithKeyPath(std::string path) {
    CABasicAnimation a;
    a.keyPath = std::move(path);
    return a;
  }
  std::string keyPath;
  double toValue = 0;
  double duration = 0.25;
  bool cumulative = false;
  double repeatCount = 0;
  // A key-frame animation's values, in order (empty for a basic one).
  std::vector<double> values;
};

class CALayer {
 public:
  // `owner_outlet` names the view the layer belongs to in the records.
  explicit CALayer(const std::string* owner_outlet = nullptr) : owner_(owner_outlet) {}
  virtual ~CALayer() = default;
  CALayer(const CALayer&) = delete;
  CALayer& operator=(const CALayer&) = delete;

  double cornerRadius = 0;
  bool masksToBounds = false;
  CGSize shadowOffset{0, -3};
  double shadowRadius = 3;
  double shadowOpacity = 0;
  double borderWidth = 0;
  double borderColor[4] = {0, 0, 0, 1};  // red, green, blue, alpha

  // Replaces an animation under the same key.
  void addAnimation(const CABasicAnimation& a, const std::string& key);
  const CABasicAnimation* animationForKey(const std::string& key) const;
  void removeAllAnimations() { animations_.clear(); }
  // Layers drawn over this one, in order.
  void addSublayer(std::shared_ptr<CALayer> layer) { sublayers_.push_back(std::move(layer)); }
  const std::vector<std::shared_ptr<CALayer>>& sublayers() const { return sublayers_; }

 private:
  const std::string* owner_;
  std::map<std::string, CABasicAnimation> animations_;
  std::vector<std::shared_ptr<CALayer>> sublayers_;
};
