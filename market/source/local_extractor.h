#pragma once
// Reader of the user's own candle files: one CSV file (comma-separated, double-quoted fields, any line
// ending, blank lines skipped) becomes a list of bars in file order. The first record is always the header:
// when every header name is one of "openTime", "open", "high", "low", "close", "volume", "endTime" the
// columns are taken by name, otherwise by position 0..6 in that order. No state; any thread, one file each.

#include <stdexcept>
#include <string>
#include <vector>

#include "market/bar/base_bar.h"

namespace marovex::market {

// The file cannot be opened or read, is not a regular file, or its quoting is broken.
class CsvIoError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};
// A header name is empty or blank.
class CsvHeaderError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};
// Read by name, a record lacks a column it needs.
class CsvColumnError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

class LocalExtractor {
 public:
  // Each record: end time "endTime" (epoch ms, UTC), period "endTime" - "openTime" to the millisecond,
  // decimal open/high/low/close/volume, amount decimal zero, trade count 0. Nothing sorted or tested.
  // Every failure ends the read with no result: CsvIoError, CsvHeaderError, CsvColumnError, std::out_of_range
  // (by position, fewer than seven fields), NumberFormatError (a time that is not a 64-bit integer, a price or
  // volume that is not a decimal), std::overflow_error (times too far apart). Messages name file and line.
  static std::vector<Bar> readBarsFromCSV(const std::string& path);
};

}  // namespace marovex::market
