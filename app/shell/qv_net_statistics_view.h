// The traffic statistics page: today's, this week's and this month's
// cellular and Wi-Fi totals, refreshed every 3 seconds, and clearing them.
#pragma once
#include <cstdint>
#include <memory>
#include <string>

#include "app/shell/qv_alert_view.h"
#include "platform/ui/controls.h"

class NSTimer;

// How often the page reads the totals again.
constexpr double kStatisticsRefreshSeconds = 3.0;

class QVNetStatisticsView : public UIViewController, public QVAlertViewDelegate {
 public:
  explicit QVNetStatisticsView(std::string nibName = "QVNetStatisticsView");
  ~QVNetStatisticsView() override;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void refreshLabText();
  void StartLabRefreshTimer();
  void CleanLabStatistics();
  void BtnGoBack();
  void BtnCleanNetStatistics();
  void clickedButtonAtIndex(QVAlertView& alert, int64_t index) override;

  bool refreshTimerRunning() const { return static_cast<bool>(refreshTimer_); }
  std::shared_ptr<QVAlertView> cleanDialog() const { return cleanDialog_; }

  std::shared_ptr<UILabel> labDayflow3G, labDayflowWifi, labWeekflow3G, labWeekflowWifi,
      labMonthflow3G, labMonthflowWifi;
  std::shared_ptr<UIButton> btnAlarmCount, btnBack, btnClean;

 private:
  void stopRefreshTimer();
  uint64_t dayFlow3G_ = 0, dayFlowWifi_ = 0, weekFlow3G_ = 0, weekFlowWifi_ = 0, monthFlow3G_ = 0,
           monthFlowWifi_ = 0;
  std::shared_ptr<NSTimer> refreshTimer_;
  std::shared_ptr<QVAlertView> cleanDialog_;
};

// A total as the page shows it: the whole 64-bit count, so totals of 2 GiB
// and more stay positive.
std::string statisticsText(uint64_t total);
