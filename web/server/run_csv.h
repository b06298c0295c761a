#pragma once
// The CSV export of a backtest's runs: a fixed header line, then one line of 34 fields per run, in the
// order given; every line ends with "\n". A run's parameters become one field of name=value pairs joined
// by ";". Doubles are written as their shortest text ("1000.0", "2.0E-4", "NaN"), whole numbers in
// decimal. A field is quoted only when it holds a comma, a quote or a line break (quotes doubled inside),
// so ordinary data reads the same as unquoted CSV. Stateless.

#include <string>
#include <vector>

#include "web/document/back_test_run.h"

namespace marovex::web {

// "config", then the figures' CSV columns: the totals, the record figures, the rest.
const std::string& runCsvHeader();

std::string backTestRunsToCsv(const std::vector<BackTestRun>& runs);

}  // namespace marovex::web
