#pragma once
// The charts a bot draws: a `Chart` holds `Plot`s in drawing order, each one value per bar of the main
// series. Plain values; chained setters return the same object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace marovex::domain::chart {

// The values equal the numbers of the protocol's plot styles.
enum class PlotStyle : int32_t { LINE = 0, COLUMN = 1 };

constexpr int32_t getValue(PlotStyle style) noexcept { return static_cast<int32_t>(style); }

// The first enumerator with that value, or absent.
constexpr std::optional<PlotStyle> fromValue(int32_t value) noexcept {
  if (value == 0) return PlotStyle::LINE;
  if (value == 1) return PlotStyle::COLUMN;
  return std::nullopt;
}

// "LINE" or "COLUMN" (backtest results carry it in lower case).
constexpr std::string_view name(PlotStyle style) noexcept { return style == PlotStyle::COLUMN ? "COLUMN" : "LINE"; }

class Plot {
 public:
  explicit Plot(std::string name) : name_(std::move(name)) {}

  Plot& withColor(std::string v) { color_ = std::move(v); return *this; }
  Plot& withIndicatorValues(std::vector<float> v) { indicatorValues_ = std::move(v); return *this; }
  Plot& withPricePrecision(int32_t v) { pricePrecision_ = v; return *this; }
  // Absent when the bot sent a style number of no enumerator.
  Plot& withStyle(std::optional<PlotStyle> v) { style_ = v; return *this; }

  const std::string& getName() const noexcept { return name_; }
  void setName(std::string v) { name_ = std::move(v); }
  const std::string& getColor() const noexcept { return color_; }
  void setColor(std::string v) { color_ = std::move(v); }
  // One value per bar of the main series (value i belongs to bar i); absent until set.
  const std::optional<std::vector<float>>& getIndicatorValues() const noexcept { return indicatorValues_; }
  void setIndicatorValues(std::optional<std::vector<float>> v) { indicatorValues_ = std::move(v); }
  int32_t getPricePrecision() const noexcept { return pricePrecision_; }
  void setPricePrecision(int32_t v) noexcept { pricePrecision_ = v; }
  const std::optional<PlotStyle>& getStyle() const noexcept { return style_; }
  void setStyle(std::optional<PlotStyle> v) noexcept { style_ = v; }

 private:
  std::string name_;
  std::string color_ = "#000000";
  std::optional<std::vector<float>> indicatorValues_;
  int32_t pricePrecision_ = 0;
  std::optional<PlotStyle> style_ = PlotStyle::LINE;
};

class Chart {
 public:
  explicit Chart(std::string name) : name_(std::move(name)) {}

  Chart& setOverlay(bool v) noexcept { isOverlay_ = v; return *this; }
  Chart& backgroundColor(std::string v) { backgroundColor_ = std::move(v); return *this; }
  Chart& width(int32_t v) noexcept { width_ = v; return *this; }
  Chart& height(int32_t v) noexcept { height_ = v; return *this; }
  Chart& withPlot(Plot plot) { plotList_.push_back(std::move(plot)); return *this; }

  // Plots drawn over the price candles rather than in a pane of their own.
  bool isOverlay() const noexcept { return isOverlay_; }
  const std::string& getName() const noexcept { return name_; }
  void setName(std::string v) { name_ = std::move(v); }
  const std::string& getBackgroundColor() const noexcept { return backgroundColor_; }
  void setBackgroundColor(std::string v) { backgroundColor_ = std::move(v); }
  int32_t getWidth() const noexcept { return width_; }
  void setWidth(int32_t v) noexcept { width_ = v; }
  int32_t getHeight() const noexcept { return height_; }
  void setHeight(int32_t v) noexcept { height_ = v; }
  const std::vector<Plot>& getPlotList() const noexcept { return plotList_; }
  void setPlotList(std::vector<Plot> v) { plotList_ = std::move(v); }

 private:
  bool isOverlay_ = false;
  std::string name_;
  std::string backgroundColor_ = "#FFFFFF";
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::vector<Plot> plotList_;
};

}  // namespace marovex::domain::chart
