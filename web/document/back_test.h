#pragma once
// One submitted backtest: its request, its parameter combinations (one run each), its progress and status.
// Stored as the backtest's record file and answered by the API with exactly ten keys; the combinations are
// held in memory only, so a record read back counts its runs by the stored `totalBackTestRun`.
//
// Shared (std::shared_ptr<BackTest>) by the submission, the queue thread, the backtest's runs, the saver
// and the shut-down: the done and failed counters are atomic; the note and the stored status are guarded
// by a lock of the record's own; writing takes one consistent snapshot of note, status and counter, so a
// written "FINISHED" always comes with the counter that made it. Every other field is set before the
// record is shared and only read afterwards.

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "web/document/back_test_request.h"
#include "web/document/back_test_status.h"
#include "web/document/json_codec.h"
#include "web/document/parameter_grid.h"

namespace marovex::web {

class BackTest {
 public:
  // Stored status WAITING, priority the current time in epoch milliseconds, done counter 0.
  BackTest();
  // The same defaults, then the given values.
  BackTest(std::optional<std::string> ident, std::shared_ptr<const BackTestRequest> backTestRequest,
           std::optional<std::string> botPath, ParameterGrid configs, int32_t numberParallelism);
  BackTest(const BackTest&) = delete;
  BackTest& operator=(const BackTest&) = delete;

  // The ident: a stored "id" is kept (setId) but never answered.
  const std::optional<std::string>& getId() const noexcept { return ident_; }
  void setId(std::optional<std::string> v) { id_ = std::move(v); }
  const std::optional<std::string>& getIdent() const noexcept { return ident_; }
  void setIdent(std::optional<std::string> v) { ident_ = std::move(v); }
  const std::shared_ptr<const BackTestRequest>& getBackTestRequest() const noexcept { return backTestRequest_; }
  void setBackTestRequest(std::shared_ptr<const BackTestRequest> v) { backTestRequest_ = std::move(v); }
  // The bot's name (the request's botName), not its address.
  const std::optional<std::string>& getBotPath() const noexcept { return botPath_; }
  void setBotPath(std::optional<std::string> v) { botPath_ = std::move(v); }
  // The reported status: a stored ERROR or CANCEL as it is; else FINISHED once every run is done, RUNNING
  // once one is, else the stored status.
  BackTestStatus getStatus() const;
  // Sets the stored status.
  void setStatus(BackTestStatus status);
  // Absent in a record read back.
  const std::optional<ParameterGrid>& getConfigs() const noexcept { return configs_; }
  void setConfigs(std::optional<ParameterGrid> v) { configs_ = std::move(v); }
  int64_t getPriority() const noexcept { return priority_; }
  void setPriority(int64_t v) noexcept { priority_ = v; }
  int32_t getNumberParallelism() const noexcept { return numberParallelism_; }
  void setNumberParallelism(int32_t v) noexcept { numberParallelism_ = v; }
  std::optional<std::string> getNote() const;
  void setNote(std::optional<std::string> note);
  // Note and stored status ERROR in one step, so that no write of the record sees one without the other.
  // The first failure's note stays: later failures of a failed backtest leave it as it is.
  void markError(std::string note);
  // Stored status CANCEL, unless the backtest has failed: ERROR stays. Answers whether it is CANCEL now.
  bool cancel();
  // The number of combinations, or the stored total when there are none (a record read back).
  int32_t getTotalBackTestRun() const;
  void setTotalBackTestRun(int32_t v) noexcept { totalBackTestRun_ = v; }
  // The done counter itself: each stored run adds 1.
  std::atomic<int32_t>& getTotalBackTestRunDone() noexcept { return totalBackTestRunDone_; }
  const std::atomic<int32_t>& getTotalBackTestRunDone() const noexcept { return totalBackTestRunDone_; }
  void setTotalBackTestRunDone(int32_t v) noexcept { totalBackTestRunDone_.store(v); }
  // Runs that ended in failure, or will never start because the backtest failed first; held in memory
  // only, never written.
  std::atomic<int32_t>& getTotalBackTestRunFailed() noexcept { return totalBackTestRunFailed_; }
  const std::atomic<int32_t>& getTotalBackTestRunFailed() const noexcept { return totalBackTestRunFailed_; }

  void writeJson(common::JsonWriter& writer) const;
  std::string toJson() const;
  static std::shared_ptr<BackTest> fromJson(std::string_view text);
  static std::shared_ptr<BackTest> readJson(JsonValueReader& reader);

 private:
  struct Snapshot;
  static std::span<const DocumentField<BackTest, Snapshot>> fields();
  static BackTestStatus reported(BackTestStatus stored, int32_t total, int32_t done) noexcept;

  std::optional<std::string> id_;
  std::optional<std::string> ident_;
  std::shared_ptr<const BackTestRequest> backTestRequest_;
  std::optional<std::string> botPath_;
  std::optional<ParameterGrid> configs_;
  int64_t priority_;
  int32_t numberParallelism_ = 0;
  int32_t totalBackTestRun_ = 0;
  std::atomic<int32_t> totalBackTestRunDone_{0};
  std::atomic<int32_t> totalBackTestRunFailed_{0};

  mutable std::mutex mutex_;  // guards note_ and status_
  std::optional<std::string> note_;
  BackTestStatus status_ = BackTestStatus::WAITING;
};

}  // namespace marovex::web
