/*
 * Keeps one backtest's record: changes its note and stored status under a lock, works out the
 * status to report, and converts the record to and from JSON. The reported status is computed on
 * demand from the stored status and the run counters and is not stored back. Writing copies the
 * guarded values into a Snapshot under the lock, then formats them with the lock released. Reading
 * fills a new record through the same field table, before anyone else holds it.
 */
#include "web/document/back_test.h"

#include "common/utc_time.h"

namespace marovex::web {

// What one write of the record holds: the shared fields as they are, and note, status and counter taken
// together.
struct BackTest::Snapshot {
  // A reference, so the record must outlive the snapshot. Fields reached through it are read
  // without the lock and must not change during a write.
  const BackTest& record;
  std::optional<std::string> note;
  BackTestStatus status;  // reported
  int32_t totalBackTestRun;
  int32_t totalBackTestRunDone;
};

BackTest::BackTest() : priority_(common::currentEpochMilli()) {}

BackTest::BackTest(std::optional<std::string> ident, std::shared_ptr<const BackTestRequest> backTestRequest,
                   std::optional<std::string> botPath, ParameterGrid configs, int32_t numberParallelism)
    : BackTest() {
  ident_ = std::move(ident);
  backTestRequest_ = std::move(backTestRequest);
  botPath_ = std::move(botPath);
  // From here on the total is the number of these combinations; totalBackTestRun_ stays 0 and is
  // not consulted.
  configs_ = std::move(configs);
  numberParallelism_ = numberParallelism;
}

// The order of the tests matters: a failed or cancelled backtest keeps its status whatever the
// counters say. With 4 runs, 0 done gives the stored status, 1 to 3 give RUNNING and 4 gives
// FINISHED. With no runs, 0 equals 0 and the answer is FINISHED.
BackTestStatus BackTest::reported(BackTestStatus stored, int32_t total, int32_t done) noexcept {
  if (stored == BackTestStatus::ERROR || stored == BackTestStatus::CANCEL) return stored;
  if (total == done) return BackTestStatus::FINISHED;
  if (done > 0) return BackTestStatus::RUNNING;
  return stored;
}

BackTestStatus BackTest::getStatus() const {
  std::lock_guard lock(mutex_);
  return reported(status_, getTotalBackTestRun(), totalBackTestRunDone_.load());
}

// Replaces whatever was stored, ERROR and CANCEL included; the rules on which status wins are in
// markError and cancel.
void BackTest::setStatus(BackTestStatus status) {
  std::lock_guard lock(mutex_);
  status_ = status;
}

// Returns a copy, because another thread may replace the note as soon as the lock is released.
std::optional<std::string> BackTest::getNote() const {
  std::lock_guard lock(mutex_);
  return note_;
}

void BackTest::setNote(std::optional<std::string> note) {
  std::lock_guard lock(mutex_);
  note_ = std::move(note);
}

void BackTest::markError(std::string note) {
  std::lock_guard lock(mutex_);
  // Must come before the status is set, since it tests the old one. A note from before the failure
  // is replaced, and an ERROR without a note still takes this one.
  if (status_ != BackTestStatus::ERROR || !note_) note_ = std::move(note);
  status_ = BackTestStatus::ERROR;
}

bool BackTest::cancel() {
  std::lock_guard lock(mutex_);
  // A second cancel answers true again.
  if (status_ == BackTestStatus::ERROR) return false;
  status_ = BackTestStatus::CANCEL;
  return true;
}

// getStatus and writeJson call this with mutex_ held, so it must not lock: std::mutex is not
// recursive. A grid that is present but empty gives 0 and does not fall back to the stored total.
int32_t BackTest::getTotalBackTestRun() const {
  if (configs_) return static_cast<int32_t>(configs_->size());
  return totalBackTestRun_;
}

std::span<const DocumentField<BackTest, BackTest::Snapshot>> BackTest::fields() {
  using Writer = common::JsonWriter;
  // Note, status and the two counters are written from the snapshot, the rest straight from the
  // record. A new field that can change once the record is shared belongs in Snapshot too. The
  // status goes out as reported and is read back as the stored one.
  static constexpr DocumentField<BackTest, Snapshot> table[] = {
      {"id", [](const Snapshot& s, Writer& w) { JsonCodec<std::optional<std::string>>::write(w, s.record.getId()); },
       [](BackTest& b, JsonValueReader& r) { b.id_ = r.readText(); }},
      {"ident", [](const Snapshot& s, Writer& w) { JsonCodec<std::optional<std::string>>::write(w, s.record.ident_); },
       [](BackTest& b, JsonValueReader& r) { b.ident_ = r.readText(); }},
      {"backTestRequest",
       [](const Snapshot& s, Writer& w) {
         JsonCodec<std::shared_ptr<const BackTestRequest>>::write(w, s.record.backTestRequest_);
       },
       [](BackTest& b, JsonValueReader& r) {
         b.backTestRequest_ = JsonCodec<std::shared_ptr<const BackTestRequest>>::read(r);
       }},
      {"botPath",
       [](const Snapshot& s, Writer& w) { JsonCodec<std::optional<std::string>>::write(w, s.record.botPath_); },
       [](BackTest& b, JsonValueReader& r) { b.botPath_ = r.readText(); }},
      {"status", [](const Snapshot& s, Writer& w) { JsonCodec<BackTestStatus>::write(w, s.status); },
       [](BackTest& b, JsonValueReader& r) { b.status_ = JsonCodec<BackTestStatus>::read(r); }},
      {"priority", [](const Snapshot& s, Writer& w) { w.value(s.record.priority_); },
       [](BackTest& b, JsonValueReader& r) { b.priority_ = r.readInt64(); }},
      {"numberParallelism", [](const Snapshot& s, Writer& w) { w.value(s.record.numberParallelism_); },
       [](BackTest& b, JsonValueReader& r) { b.numberParallelism_ = r.readInt32(); }},
      {"note", [](const Snapshot& s, Writer& w) { JsonCodec<std::optional<std::string>>::write(w, s.note); },
       [](BackTest& b, JsonValueReader& r) { b.note_ = r.readText(); }},
      {"totalBackTestRun", [](const Snapshot& s, Writer& w) { w.value(s.totalBackTestRun); },
       [](BackTest& b, JsonValueReader& r) { b.totalBackTestRun_ = r.readInt32(); }},
      {"totalBackTestRunDone", [](const Snapshot& s, Writer& w) { w.value(s.totalBackTestRunDone); },
       [](BackTest& b, JsonValueReader& r) { b.totalBackTestRunDone_.store(r.readInt32()); }},
  };
  return table;
}

void BackTest::writeJson(common::JsonWriter& writer) const {
  std::unique_lock lock(mutex_);
  const int32_t total = getTotalBackTestRun();
  // Loaded once for both the status and the written counter. With two loads, a run ending in
  // between could put RUNNING beside 4 of 4.
  const int32_t done = totalBackTestRunDone_.load();
  Snapshot snapshot{*this, note_, reported(status_, total, done), total, done};
  // All guarded values are copied by now, so other threads need not wait for the formatting.
  lock.unlock();
  writeFields(writer, snapshot, fields());
}

std::string BackTest::toJson() const {
  common::JsonWriter writer(1024);
  writeJson(writer);
  return writer.release();
}

std::shared_ptr<BackTest> BackTest::readJson(JsonValueReader& reader) {
  auto record = std::make_shared<BackTest>();
  // The table's readers set note_ and status_ without the lock, which holds because no other
  // thread has this record yet.
  readFields(reader, *record, fields());
  return record;
}

std::shared_ptr<BackTest> BackTest::fromJson(std::string_view text) {
  std::shared_ptr<BackTest> record;
  readJsonText(text, [&](JsonValueReader& root) { record = readJson(root); });
  return record;
}

}  // namespace marovex::web
