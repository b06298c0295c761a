#pragma once
// The figures of a backtest run in one table: for each, its key (the JSON key of the result document and of
// the run line, and the run line's sort field name), its member in the figures struct, and its CSV column
// (none for the four the export leaves out). Whether a figure is a whole or a real number is its member's
// type. The result document, the run line, the run sort and the CSV export all take their figures from
// here; a figure added to the struct and this table reaches all of them.
//
// Two tables: the run's own figures (engine::RunFigures, which the engine fills and both documents embed)
// and the few the run line takes from the result's records (RecordFigures). The groups mark where the
// documents put keys of their own between figures. Constant data; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/exit_trade_data.h"
#include "web/document/json_codec.h"

namespace marovex::web {

// The figures the run line takes from the result's records: the counts of the longest streaks and the
// values of the largest drawdowns and run-ups (0 where the result has no such record).
struct RecordFigures {
  int32_t winStreak = 0;
  int32_t lossStreak = 0;
  double drawDownVal = 0.0;
  double drawDownPer = 0.0;
  double runUpVal = 0.0;
  double runUpPer = 0.0;
};

// Runs of table rows, in table order: the result puts its drawdown and run-up records after the totals and
// its streak records after the gains; the run line and the export put the record figures after the totals.
enum class FigureGroup : uint8_t { Totals, Gains, Rates, Records };

template <class Figures>
struct FigureColumn {
  std::string_view key;
  std::string_view csvColumn;  // empty: not exported
  FigureGroup group;
  double Figures::*real = nullptr;    // a real number,
  int32_t Figures::*whole = nullptr;  // or a whole one
};

namespace figure_rows {
using F = engine::RunFigures;
using R = RecordFigures;
using G = FigureGroup;
constexpr FigureColumn<F> real(std::string_view key, std::string_view csv, G group, double F::*m) {
  return {key, csv, group, m, nullptr};
}
constexpr FigureColumn<F> whole(std::string_view key, std::string_view csv, G group, int32_t F::*m) {
  return {key, csv, group, nullptr, m};
}
}  // namespace figure_rows

inline constexpr std::array<FigureColumn<engine::RunFigures>, 31> kRunFigures = [] {
  using namespace figure_rows;
  return std::array<FigureColumn<F>, 31>{{
      real("profit", "Profit", G::Totals, &F::profit),
      real("fee", "Fee", G::Totals, &F::fee),
      real("pnl", "Pnl", G::Totals, &F::pnl),
      whole("numLoss", "numLoss", G::Totals, &F::numLoss),
      whole("numWin", "numWin", G::Totals, &F::numWin),
      whole("totalTrade", "", G::Totals, &F::totalTrade),
      whole("winLossTradeRatio", "", G::Totals, &F::winLossTradeRatio),
      real("maximumWinTrade", "", G::Totals, &F::maximumWinTrade),
      real("maximumLossTrade", "", G::Totals, &F::maximumLossTrade),
      real("grossProfit", "grossProfit", G::Gains, &F::grossProfit),
      real("grossLoss", "grossLoss", G::Gains, &F::grossLoss),
      real("netProfit", "netProfit", G::Gains, &F::netProfit),
      real("avgProfit", "avgProfit", G::Gains, &F::avgProfit),
      real("avgLoss", "avgLoss", G::Gains, &F::avgLoss),
      real("profitFactor", "profitFactor", G::Gains, &F::profitFactor),
      real("payoffRatio", "payoffRatio", G::Gains, &F::payoffRatio),
      real("expectedPayoff", "expectedPayoff", G::Gains, &F::expectedPayoff),
      whole("maxLossStreak", "maxLossStreak", G::Gains, &F::maxLossStreak),
      real("avgLossStreak", "avgLossStreak", G::Gains, &F::avgLossStreak),
      whole("maxWinStreak", "maxWinStreak", G::Gains, &F::maxWinStreak),
      real("avgWinStreak", "avgWinStreak", G::Gains, &F::avgWinStreak),
      real("avgHoldingHours", "avgHoldingHours", G::Rates, &F::avgHoldingHours),
      real("avgHoldingWinningHours", "avgHoldingWinningHours", G::Rates, &F::avgHoldingWinningHours),
      real("avgHoldingLosingHours", "avgHoldingLosingHours", G::Rates, &F::avgHoldingLosingHours),
      real("winRate", "winRate", G::Rates, &F::winRate),
      real("lossRate", "lossRate", G::Rates, &F::lossRate),
      real("stdProfit", "standardDeviationProfit", G::Rates, &F::stdProfit),
      real("stdLoss", "standardDeviationLoss", G::Rates, &F::stdLoss),
      real("avgProfitability", "avgProfitability", G::Rates, &F::avgProfitability),
      real("profitToDrawdownRatio", "profitToDrawdownRatio", G::Rates, &F::profitToDrawdownRatio),
      real("expectancy", "expectancy", G::Rates, &F::expectancy),
  }};
}();

inline constexpr std::array<FigureColumn<RecordFigures>, 6> kRecordFigures = {{
    {"winStreak", "winStreak", FigureGroup::Records, nullptr, &RecordFigures::winStreak},
    {"lossStreak", "loseStreak", FigureGroup::Records, nullptr, &RecordFigures::lossStreak},
    {"drawDownVal", "drawDownByUsd", FigureGroup::Records, &RecordFigures::drawDownVal, nullptr},
    {"drawDownPer", "drawDownByPercent", FigureGroup::Records, &RecordFigures::drawDownPer, nullptr},
    {"runUpVal", "runUpVal", FigureGroup::Records, &RecordFigures::runUpVal, nullptr},
    {"runUpPer", "runUpPer", FigureGroup::Records, &RecordFigures::runUpPer, nullptr},
}};

// How a document reaches each table's struct: through its getRunFigures / getRecordFigures.
struct RunFiguresOf {
  static constexpr const auto& table = kRunFigures;
  static auto& of(auto& doc) { return doc.getRunFigures(); }
};
struct RecordFiguresOf {
  static constexpr const auto& table = kRecordFigures;
  static auto& of(auto& doc) { return doc.getRecordFigures(); }
};

namespace detail {

template <class Doc, class Of, size_t I>
constexpr DocumentField<Doc> figureField() {
  constexpr auto column = Of::table[I];
  if constexpr (column.real != nullptr) {
    return {column.key,
            [](const Doc& doc, common::JsonWriter& w) { JsonCodec<double>::write(w, Of::of(doc).*Of::table[I].real); },
            [](Doc& doc, JsonValueReader& r) { Of::of(doc).*Of::table[I].real = JsonCodec<double>::read(r); }};
  } else {
    return {column.key,
            [](const Doc& doc, common::JsonWriter& w) {
              JsonCodec<int32_t>::write(w, Of::of(doc).*Of::table[I].whole);
            },
            [](Doc& doc, JsonValueReader& r) { Of::of(doc).*Of::table[I].whole = JsonCodec<int32_t>::read(r); }};
  }
}

template <class Doc, class Of, size_t... I>
constexpr std::array<DocumentField<Doc>, sizeof...(I)> figureFields(std::index_sequence<I...>) {
  return {figureField<Doc, Of, I>()...};
}

template <class Doc, class Of>
inline constexpr auto kFigureFields = figureFields<Doc, Of>(std::make_index_sequence<Of::table.size()>());

}  // namespace detail

// The document keys of one group of a table's figures, in table order.
template <class Doc, class Of>
std::span<const DocumentField<Doc>> figureFields(FigureGroup group) {
  const auto& fields = detail::kFigureFields<Doc, Of>;
  size_t first = 0;
  while (first < Of::table.size() && Of::table[first].group != group) ++first;
  size_t last = first;
  while (last < Of::table.size() && Of::table[last].group == group) ++last;
  return std::span(fields).subspan(first, last - first);
}

// A document's key table from its parts, in order.
template <class Doc>
std::vector<DocumentField<Doc>> joinFields(std::initializer_list<std::span<const DocumentField<Doc>>> parts) {
  std::vector<DocumentField<Doc>> table;
  for (const auto& part : parts) table.insert(table.end(), part.begin(), part.end());
  return table;
}

}  // namespace marovex::web
