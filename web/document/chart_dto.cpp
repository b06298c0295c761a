/*
 * Holds the key tables of a plot and of the chart that contains it. A chart's plotList goes
 * through the vector codec into PlotDto's own table, so a key added there appears in chart texts
 * too.
 */
#include "web/document/chart_dto.h"

namespace marovex::web {

std::span<const DocumentField<PlotDto>> PlotDto::fields() {
  static constexpr DocumentField<PlotDto> table[] = {
      memberField<&PlotDto::name_>("name"),
      memberField<&PlotDto::color_>("color"),
      memberField<&PlotDto::values_>("values"),
      memberField<&PlotDto::pricePrecision_>("pricePrecision"),
      memberField<&PlotDto::style_>("style"),
  };
  return table;
}

std::span<const DocumentField<ChartDto>> ChartDto::fields() {
  // Both plot keys are written whichever one is filled: an empty list as an empty array, an absent
  // one as null.
  static constexpr DocumentField<ChartDto> table[] = {
      memberField<&ChartDto::name_>("name"),
      memberField<&ChartDto::backgroundColor_>("backgroundColor"),
      memberField<&ChartDto::width_>("width"),
      memberField<&ChartDto::height_>("height"),
      memberField<&ChartDto::plotList_>("plotList"),
      memberField<&ChartDto::plotListHash_>("plotListHash"),
      memberField<&ChartDto::isOverlay_>("overlay"),
  };
  return table;
}

}  // namespace marovex::web
