#pragma once
// One chart the bot drew (ChartDto) and one plotted series of it (PlotDto), as a backtest result holds
// them. A chart is built with its plots in `plotList`; the store moves the plots to plot files and leaves
// their digests in `plotListHash`, and puts them back when the result is read. Plain values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "web/document/json_codec.h"

namespace marovex::web {

class PlotDto : public JsonDocument<PlotDto> {
 public:
  PlotDto() = default;

  const std::optional<std::string>& getName() const noexcept { return name_; }
  void setName(std::optional<std::string> v) { name_ = std::move(v); }
  const std::optional<std::string>& getColor() const noexcept { return color_; }
  void setColor(std::optional<std::string> v) { color_ = std::move(v); }
  // One value per bar of the main series; absent until set.
  const std::optional<std::vector<double>>& getValues() const noexcept { return values_; }
  std::optional<std::vector<double>>& getValues() noexcept { return values_; }
  void setValues(std::optional<std::vector<double>> v) { values_ = std::move(v); }
  int32_t getPricePrecision() const noexcept { return pricePrecision_; }
  void setPricePrecision(int32_t v) noexcept { pricePrecision_ = v; }
  // "line", "column", or the text "null" when the bot gave no style.
  const std::optional<std::string>& getStyle() const noexcept { return style_; }
  void setStyle(std::optional<std::string> v) { style_ = std::move(v); }

 private:
  friend class JsonDocument<PlotDto>;
  static std::span<const DocumentField<PlotDto>> fields();

  std::optional<std::string> name_;
  std::optional<std::string> color_;
  std::optional<std::vector<double>> values_;
  int32_t pricePrecision_ = 0;
  std::optional<std::string> style_;
};

class ChartDto : public JsonDocument<ChartDto> {
 public:
  ChartDto() = default;

  const std::optional<std::string>& getName() const noexcept { return name_; }
  void setName(std::optional<std::string> v) { name_ = std::move(v); }
  const std::optional<std::string>& getBackgroundColor() const noexcept { return backgroundColor_; }
  void setBackgroundColor(std::optional<std::string> v) { backgroundColor_ = std::move(v); }
  int32_t getWidth() const noexcept { return width_; }
  void setWidth(int32_t v) noexcept { width_ = v; }
  int32_t getHeight() const noexcept { return height_; }
  void setHeight(int32_t v) noexcept { height_ = v; }
  const std::optional<std::vector<PlotDto>>& getPlotList() const noexcept { return plotList_; }
  std::optional<std::vector<PlotDto>>& getPlotList() noexcept { return plotList_; }
  void setPlotList(std::optional<std::vector<PlotDto>> v) { plotList_ = std::move(v); }
  const std::optional<std::vector<std::string>>& getPlotListHash() const noexcept { return plotListHash_; }
  void setPlotListHash(std::optional<std::vector<std::string>> v) { plotListHash_ = std::move(v); }
  // Key "overlay": the plots are drawn over the price bars.
  bool isOverlay() const noexcept { return isOverlay_; }
  void setOverlay(bool v) noexcept { isOverlay_ = v; }

 private:
  friend class JsonDocument<ChartDto>;
  static std::span<const DocumentField<ChartDto>> fields();

  std::optional<std::string> name_;
  std::optional<std::string> backgroundColor_;
  int32_t width_ = 0;
  int32_t height_ = 0;
  std::optional<std::vector<PlotDto>> plotList_ = std::vector<PlotDto>();
  std::optional<std::vector<std::string>> plotListHash_ = std::vector<std::string>();
  bool isOverlay_ = false;
};

}  // namespace marovex::web
