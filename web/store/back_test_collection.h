#pragma once
// The store of backtests: every file a backtest leaves below the application folder, and the only code that
// writes or reads them. Per ident: "backtest/<ident>.bt" (the record, replaced whole), "backtestrun/
// <ident>.btr" (one run line per finished run, appended), "backtestresult/<ident>.bts" (one bzip2 stream
// per run result, appended; a run line's position and len index it), "backtestresult/<ident>.cndl" (the
// main series' candles, one bzip2 stream) and "backtestresult/<ident>_<MD5>.plot" (one file per distinct
// plot, named by the MD5 of its bytes).
//
// A store object holds nothing between calls; make one wherever needed, on any thread. What lasts is three
// process-wide per-ident lock maps (record writes; run-list appends and reads; result appends with their plot
// files and result reads), the run pages' recent sort orders (run_order_cache.h) and what the listing
// knows of the record files (record_listing.h). Whole files are replaced through a temporary file, appends
// are one write cut back on failure, so a crash leaves old or new content, never half. Every ident passes
// the ident guard first.
//
// Failures: an unsafe ident is std::invalid_argument (readers of run lists answer as for no files); file
// and parse failures are StoreError with the cause nested, NotStoredError where a read names nothing
// stored; paging std::out_of_range; sorting as sortBackTestRuns says.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "web/document/back_test.h"
#include "web/document/back_test_result.h"
#include "web/document/back_test_run.h"
#include "web/document/candle_dto.h"
#include "web/document/plot_digest_cache.h"
#include "web/document/responses.h"
#include "web/store/held_idents.h"
#include "web/store/run_sort.h"

namespace marovex::web {

// Where one run's result block lies in the backtest's result file.
struct ResultBlock {
  int64_t position = 0;
  int64_t len = 0;
};

class BackTestCollection {
 public:
  // Replaces the record's file with its JSON. Every failure reaches the caller.
  void save(const BackTest& backTest);

  // True when a record file of `ident` exists.
  bool hasBackTest(const std::string& ident);

  // Appends the run's line to its backtest's run list (the run's ident chooses the file).
  void saveBackTestRun(const BackTestRun& run);

  // Replaces the candle file of `ident`.
  void saveCandles(const std::string& ident, const std::vector<CandleDto>& candles);

  // Moves the result's plots to plot files (leaving their digests in each chart's plotListHash), empties
  // its candles, and appends it as one block; answers where the block lies. With the job's plot cache, a
  // plot an earlier run of the job stored is neither written out nor digested again.
  ResultBlock saveBackTestResult(const std::string& ident, BackTestResult& result,
                                 PlotDigestCache* plotDigests = nullptr);

  // One page of the stored backtests, newest first; paged as paging.h says, whatever is stored. A stored WAITING or RUNNING backtest that `worker`
  // neither holds nor has queued is marked CANCEL and saved. A record that cannot be read, parsed or saved
  // is logged and left out. Records are kept parsed between listings while their files stay as they were
  // (record_listing.h), so the records answered are shared: read only.
  std::vector<std::shared_ptr<const BackTest>> getBackTests(int32_t page, int32_t pageSize, const HeldIdents& worker);

  // At start, before any backtest is held: each record is made to tell what its run list holds. A WAITING
  // or RUNNING one (its program ended first) becomes FINISHED when every run is stored, else CANCEL; a
  // CANCEL one with every run stored becomes FINISHED; every record's done count becomes the number of runs
  // stored (an ERROR one stays ERROR). A record or run list that cannot be read is logged and left as it
  // is. Answers how many records were rewritten.
  size_t settleRecords();

  // One page of a backtest's runs sorted by `sortBy`: a field name followed by "-" (descending) or any
  // other character (ascending); with the number of all runs. No run list: an empty page and 0. The sort order
  // of an unchanged run list is kept, so the same sort again reads only the page's lines.
  BackTestRunResponse getBackTestRun(const std::string& ident, const std::optional<std::string>& sortBy, int32_t page,
                                     int32_t pageSize);

  // Stable sort by the field of that exact name (field names, so "isDone" and "Path"): numbers in Java's
  // total order (-0.0 before 0.0, NaN last), false before true, texts by UTF-16 units; descending reverses
  // it. With two runs or more, a field that is not comparable (config) or absent throws
  // std::invalid_argument "Field is not comparable: <name>", an unknown name UnknownFieldError
  // "Error accessing field: <name>" with the look-up failure nested.
  static void sortBackTestRuns(std::vector<BackTestRun>& runs, const std::string& fieldName, bool ascending);

  // Every run of the backtest in the order they finished; none without a run list.
  std::vector<BackTestRun> exportBackTestRun(const std::string& ident);

  // The result stored at `position` with `len` bytes, completed with the backtest's candles and the plots
  // its charts name. No result file, a block that does not lie inside it, or bytes that do not decode at a
  // range no run line names is NotStoredError; a named block that does not decode is StoreError.
  // With `CandleReading::WhileWriting` the candle file is read (not decompressed) now, and its candles are
  // decoded and written one piece at a time when the result is written; damage found then throws StoreError
  // from the writing.
  enum class CandleReading { Whole, WhileWriting };
  BackTestResult getBackTestResult(const std::string& ident, int64_t position, int64_t len,
                                   CandleReading candleReading = CandleReading::Whole);
};

}  // namespace marovex::web
