// The patrol history page as the patrol tab opens it: made for the tab's
// range and camera. Its list comes with the history page itself.
#pragma once
#include <string>

#include "platform/ui/view.h"

class QVDetailShopPatrolController : public UIViewController {
 public:
  QVDetailShopPatrolController(std::string nibName, std::string startTime, std::string endTime,
                               std::string sn)
      : UIViewController(std::move(nibName)),
        startTime_(std::move(startTime)),
        endTime_(std::move(endTime)),
        sn_(std::move(sn)) {}
  const std::string& startTime() const { return startTime_; }
  const std::string& endTime() const { return endTime_; }
  const std::string& sn() const { return sn_; }

 private:
  std::string startTime_, endTime_, sn_;
};
