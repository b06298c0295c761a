/*
 * Builds the CSV text of a list of runs in one string, appending field by field. The parameters
 * come first and are the only field that can need quoting; the figures follow, each bringing its
 * own leading comma.
 */
#include "web/server/run_csv.h"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "common/number_text.h"

namespace marovex::web {

namespace {

// Quotes the field only when needed and doubles inner quotes: say="hi" becomes "say=""hi""" in the
// output.
void appendField(std::string& line, std::string_view field) {
  if (field.find_first_of(",\"\r\n") == std::string_view::npos) {
    line += field;
    return;
  }
  line += '"';
  for (const char c : field) {
    if (c == '"') line += '"';
    line += c;
  }
  line += '"';
}

std::string configText(const BackTestRun& run) {
  std::string text;
  // A run may carry no config at all; its first field is then empty and the line starts with a
  // comma, just as for an empty config.
  if (const auto& config = run.getConfig()) {
    for (const auto& [name, value] : *config) {
      if (!text.empty()) text += ';';
      text += name;
      text += '=';
      text += value;
    }
  }
  return text;
}

void appendNumber(std::string& line, double value) {
  line += ',';
  common::appendShortestText(line, value);
}

// For the counts, which must read as "20" and not "20.0" as appendNumber would write them.
void appendWhole(std::string& line, int32_t value) {
  line += ',';
  fmt::format_to(std::back_inserter(line), "{}", value);
}

// The order of these calls must match the names in kRunCsvHeader: the config and then 33 figures,
// 34 fields in all. Nothing here checks that, so a new figure must be added at the same place in
// the header, in this list and in the test's expected line.
void appendRun(std::string& out, const BackTestRun& run) {
  appendField(out, configText(run));
  appendNumber(out, run.getProfit());
  appendNumber(out, run.getFee());
  appendNumber(out, run.getPnl());
  appendWhole(out, run.getNumLoss());
  appendWhole(out, run.getNumWin());
  appendWhole(out, run.getWinStreak());
  appendWhole(out, run.getLossStreak());
  appendNumber(out, run.getDrawDownVal());
  appendNumber(out, run.getDrawDownPer());
  appendNumber(out, run.getRunUpVal());
  appendNumber(out, run.getRunUpPer());
  appendNumber(out, run.getGrossProfit());
  appendNumber(out, run.getGrossLoss());
  appendNumber(out, run.getNetProfit());
  appendNumber(out, run.getAvgProfit());
  appendNumber(out, run.getAvgLoss());
  appendNumber(out, run.getProfitFactor());
  appendNumber(out, run.getPayoffRatio());
  appendNumber(out, run.getExpectedPayoff());
  appendWhole(out, run.getMaxLossStreak());
  appendNumber(out, run.getAvgLossStreak());
  appendWhole(out, run.getMaxWinStreak());
  appendNumber(out, run.getAvgWinStreak());
  appendNumber(out, run.getAvgHoldingHours());
  appendNumber(out, run.getAvgHoldingWinningHours());
  appendNumber(out, run.getAvgHoldingLosingHours());
  appendNumber(out, run.getWinRate());
  appendNumber(out, run.getLossRate());
  appendNumber(out, run.getStdProfit());
  appendNumber(out, run.getStdLoss());
  appendNumber(out, run.getAvgProfitability());
  appendNumber(out, run.getProfitToDrawdownRatio());
  appendNumber(out, run.getExpectancy());
  out += '\n';
}

}  // namespace

std::string backTestRunsToCsv(const std::vector<BackTestRun>& runs) {
  std::string out;
  // The header, its line break and a rough 400 bytes for each run, to avoid repeated growth. It is
  // only an estimate; longer lines still fit because the string grows.
  out.reserve(kRunCsvHeader.size() + 1 + runs.size() * 400);
  out += kRunCsvHeader;
  out += '\n';
  for (const BackTestRun& run : runs) appendRun(out, run);
  return out;
}

}  // namespace marovex::web
