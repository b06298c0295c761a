#pragma once
// A live-run record as the live-run worker holds it while the process lives, with the one lock under which
// the run changes it and the saver copies it. Every change takes the lock and sets `updatedTime` to the wall
// clock's now; a snapshot is a copy made under the lock, so a save never writes a change half made. The
// record tells its run's state: RUNNING once the candle stream opens, then FINISHED when the bot ends it,
// or ERROR with the failure in the note when the start-up fails or the stream ends with an error; an ended
// record keeps its state. Thread-safe.

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "web/document/online.h"

namespace marovex::web {

// A failure's whole trace (kind and message, then each failure it came from), without a last line end.
std::string failureNote(const std::exception& failure);

class HeldOnline {
 public:
  HeldOnline(Online record, std::function<int64_t()> wallClock);

  const std::string& ident() const noexcept { return ident_; }
  // The request the record was submitted with; shared, only its coin numbers change.
  const std::shared_ptr<OnlineRequest>& request() const noexcept { return request_; }
  Online snapshot() const;
  // Writes the record's file (StoreError and the like on failure). Saves of one record run one at a time,
  // each writing a snapshot taken in its turn, so an earlier state never overwrites a later one.
  void save() const;

  void setCoinNumbers(int32_t pricePrecision, int32_t quantityPrecision, int32_t tickSize);
  void setTradePoints(std::vector<TradePointDto> rows);
  size_t tradePointCount() const;
  // Adds a line to the note.
  void addNote(const std::string& line);
  void markRunning();
  void markFinished();
  // ERROR, with the failure's trace (or the text) added to the note.
  void markError(const std::exception& failure);
  void markError(const std::string& note);
  // ERROR, noting that the program stopped before the run's candle stream opened.
  void markNotStarted();

 private:
  // Runs `edit` under the lock; when it answers true (it changed something), `updatedTime` becomes now.
  void change(const std::function<bool(Online&)>& edit);

  std::string ident_;
  std::shared_ptr<OnlineRequest> request_;
  std::function<int64_t()> wallClock_;
  mutable std::mutex mutex_;
  mutable std::mutex saveMutex_;  // taken before `mutex_`, never inside it
  Online record_;
};

}  // namespace marovex::web
