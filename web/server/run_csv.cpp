/*
 * Writes backtest runs as CSV text. The header and the run lines walk the same column tables
 * through one function, so names and values stay in step and a change to a table reaches both. The
 * config field comes first and is the only one that passes through the quoting.
 */
#include "web/server/run_csv.h"

#include <cstdint>
#include <iterator>

#include <fmt/format.h>

#include "common/number_text.h"
#include "web/document/run_figures.h"

namespace marovex::web {

namespace {

// The field say="hi" comes out as "say=""hi""".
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

// A run without parameters gives an empty text, so its line starts with a comma.
std::string configText(const BackTestRun& run) {
  std::string text;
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

// Every exported column in column order, as fn(of, column): `of` reaches the struct the column reads. The
// record figures follow the totals, as in the run line.
template <class Fn>
void eachExportedColumn(Fn&& fn) {
  const auto group = [&](auto of, FigureGroup wanted) {
    for (const auto& column : decltype(of)::table) {
      // A column with no CSV name is left out of the header and the run lines alike.
      if (column.group == wanted && !column.csvColumn.empty()) fn(of, column);
    }
  };
  group(RunFiguresOf{}, FigureGroup::Totals);
  group(RecordFiguresOf{}, FigureGroup::Records);
  group(RunFiguresOf{}, FigureGroup::Gains);
  group(RunFiguresOf{}, FigureGroup::Rates);
}

void appendRun(std::string& out, const BackTestRun& run) {
  appendField(out, configText(run));
  eachExportedColumn([&](auto of, const auto& column) {
    const auto& figures = decltype(of)::of(run);
    out += ',';
    // A column reads its figure through one of two member pointers; a null `real` means the
    // whole-number one is used.
    if (column.real != nullptr) {
      common::appendShortestText(out, figures.*column.real);
    } else {
      fmt::format_to(std::back_inserter(out), "{}", figures.*column.whole);
    }
  });
  out += '\n';
}

}  // namespace

const std::string& runCsvHeader() {
  // Built on the first call, which the language makes thread-safe for a local static, then shared
  // by reference.
  static const std::string header = [] {
    std::string text = "config";
    eachExportedColumn([&](auto, const auto& column) {
      text += ',';
      text += column.csvColumn;
    });
    return text;
  }();
  return header;
}

std::string backTestRunsToCsv(const std::vector<BackTestRun>& runs) {
  const std::string& header = runCsvHeader();
  std::string out;
  // 400 bytes a run is only a guess that saves regrowing; longer lines still fit.
  out.reserve(header.size() + 1 + runs.size() * 400);
  out += header;
  out += '\n';
  for (const BackTestRun& run : runs) appendRun(out, run);
  return out;
}

}  // namespace marovex::web
