// A line chart: six horizontal grid lines from the bottom axis up with the
// vertical labels at them, one label per point under the horizontal axis,
// and each series drawn as a line through dots, its values beside them.
// Headless, the chart keeps where each point lands.
#pragma once
#include <cstddef>
#include <string>
#include <vector>

#include "platform/ui/scroll.h"

struct LineChartSeries {
  std::vector<std::string> values;  // decimal texts, one per point
  UIColor color = UIColor::blackColor();
  double lineWidth = 1;
};

class LineChart : public UIScrollView {
 public:
  static constexpr size_t kGridLines = 6;
  static constexpr double kDefaultGridSpacing = 40;
  static constexpr double kDefaultPointSpacing = 50;
  static constexpr double kDotSize = 6;
  // Above the top grid line, for the topmost values' texts.
  static constexpr double kTopMargin = 20;

  using UIScrollView::UIScrollView;

  double maxValue = 0, minValue = 0;
  // The value between two grid lines; 0 counts as 1.
  double interval = 0;
  std::vector<std::string> xLabels, yLabels;
  // The area left of the vertical axis, holding its labels.
  double yLabelWidth = 0;
  double gridSpacing = kDefaultGridSpacing;
  double pointSpacing = kDefaultPointSpacing;

  void removeAllSeries();
  // A series without values is left out.
  void addSeries(LineChartSeries series);
  const std::vector<LineChartSeries>& series() const { return series_; }
  // Lays the points out again; past the frame's width the chart scrolls.
  void strokeChart();

  // Where the last redraw put each series' points, and the bottom axis.
  const std::vector<std::vector<CGPoint>>& points() const { return points_; }
  double bottomAxisY() const { return kTopMargin + (kGridLines - 1) * gridSpacing; }

  std::string kind() const override { return "chart"; }
  std::string screenDetails() const override;

 private:
  std::vector<LineChartSeries> series_;
  std::vector<std::vector<CGPoint>> points_;
};
