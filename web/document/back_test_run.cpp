/*
 * Builds a run's id on demand and ties the run's JSON keys to its members and figures.
 */
#include "web/document/back_test_run.h"

namespace marovex::web {

std::string BackTestRun::getId() const {
  // A stored empty text still counts as an id and is returned as it is.
  if (id_) return *id_;
  std::string id = ident_.value_or("");
  id += "_";
  // Ident "x" with a=1, b=2 gives "x_a=1_b=2".
  if (config_) id += entriesText(*config_, "_");
  return id;
}

std::span<const DocumentField<BackTestRun>> BackTestRun::fields() {
  using Field = DocumentField<BackTestRun>;
  static constexpr Field own[] = {
      // The key carries the run id, built when none was stored.
      {"id", [](const BackTestRun& run, common::JsonWriter& w) { w.value(run.getId()); },
       [](BackTestRun& run, JsonValueReader& r) { run.id_ = r.readText(); }},
      memberField<&BackTestRun::ident_>("ident"),
      memberField<&BackTestRun::config_>("config"),
      memberField<&BackTestRun::isDone_>("done"),
      memberField<&BackTestRun::Path_>("path"),
      memberField<&BackTestRun::position_>("position"),
      memberField<&BackTestRun::len_>("len"),
  };
  // List order is the written key order, so the record figures sit between totals and gains. The
  // table is static because the returned span points into it.
  static const std::vector<Field> table = joinFields<BackTestRun>({
      own,
      figureFields<BackTestRun, RunFiguresOf>(FigureGroup::Totals),
      figureFields<BackTestRun, RecordFiguresOf>(FigureGroup::Records),
      figureFields<BackTestRun, RunFiguresOf>(FigureGroup::Gains),
      figureFields<BackTestRun, RunFiguresOf>(FigureGroup::Rates),
  });
  return table;
}

}  // namespace marovex::web
