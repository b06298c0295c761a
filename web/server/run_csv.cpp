#include "web/server/run_csv.h"

#include <cstdint>
#include <iterator>
#include <type_traits>

#include <fmt/format.h>

#include "common/number_text.h"
#include "web/document/run_figures.h"

namespace marovex::web {

namespace {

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

// The exported columns of a table's group, in table order, as fn(column).
template <class Of, class Fn>
void eachColumn(FigureGroup group, Fn&& fn) {
  for (const auto& column : Of::table) {
    if (column.group == group && !column.csvColumn.empty()) fn(column);
  }
}

// Every exported figure in column order, as fn(column, figures) with the struct the column reads.
template <class Fn>
void eachFigure(const BackTestRun* run, Fn&& fn) {
  const auto with = [&](auto of, FigureGroup group) {
    using Of = decltype(of);
    eachColumn<Of>(group, [&](const auto& column) {
      using Figures = std::decay_t<decltype(Of::of(*run))>;
      fn(column, run != nullptr ? &Of::of(*run) : static_cast<const Figures*>(nullptr));
    });
  };
  with(RunFiguresOf{}, FigureGroup::Totals);
  with(RecordFiguresOf{}, FigureGroup::Records);
  with(RunFiguresOf{}, FigureGroup::Gains);
  with(RunFiguresOf{}, FigureGroup::Rates);
}

void appendRun(std::string& out, const BackTestRun& run) {
  appendField(out, configText(run));
  eachFigure(&run, [&](const auto& column, const auto* figures) {
    out += ',';
    if (column.real != nullptr) {
      common::appendShortestText(out, figures->*column.real);
    } else {
      fmt::format_to(std::back_inserter(out), "{}", figures->*column.whole);
    }
  });
  out += '\n';
}

}  // namespace

const std::string& runCsvHeader() {
  static const std::string header = [] {
    std::string text = "config";
    eachFigure(nullptr, [&](const auto& column, const auto*) {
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
  out.reserve(header.size() + 1 + runs.size() * 400);
  out += header;
  out += '\n';
  for (const BackTestRun& run : runs) appendRun(out, run);
  return out;
}

}  // namespace marovex::web
