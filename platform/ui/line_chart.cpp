/*
 * Turns each series' value texts into chart points and sizes the scrolling content to fit.
 * strokeChart must run again after series or scale fields change, because points() keeps only the
 * last layout.
 */
#include "platform/ui/line_chart.h"

#include "platform/foundation/strings.h"

void LineChart::removeAllSeries() {
  series_.clear();
  points_.clear();
}

void LineChart::addSeries(LineChartSeries series) {
  if (series.values.empty()) return;
  series_.push_back(std::move(series));
}

void LineChart::strokeChart() {
  const double step = interval == 0 ? 1 : interval;
  points_.clear();
  size_t widest = xLabels.size();
  for (const auto& s : series_) {
    std::vector<CGPoint> line;
    for (size_t i = 0; i < s.values.size(); ++i) {
      const double v = doubleValue(s.values[i]);
      // For example, with minValue 0, interval 10 and gridSpacing 40, the value 25 lands 2.5 grid
      // steps (100 points) above bottomAxisY, and index 3 sits at yLabelWidth + 150.
      line.push_back({yLabelWidth + static_cast<double>(i) * pointSpacing,
                      bottomAxisY() - (v - minValue) / step * gridSpacing});
    }
    widest = std::max(widest, s.values.size());
    points_.push_back(std::move(line));
  }
  setContentSize({yLabelWidth + static_cast<double>(widest) * pointSpacing, frame().height});
}

std::string LineChart::screenDetails() const {
  std::string s = "y";
  for (const auto& l : yLabels) s += " " + l;
  s += " | x";
  for (const auto& l : xLabels) s += " " + l;
  s += " | " + std::to_string(series_.size()) + " lines";
  return s;
}
