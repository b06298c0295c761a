/*
 * Keeps one live-run record in memory, edits it under a lock and stores copies of it. The setters
 * and mark methods go through change(), and their edits reach the store when save() is called. The
 * mark methods move the status from unset to running and on to finished or error, and leave an
 * ended record alone.
 */
#include "web/live/held_online.h"

#include <stdexcept>
#include <utility>

#include "common/logging.h"
#include "web/store/online_collection.h"

namespace marovex::web {

namespace {

void appendToNote(Online& record, const std::string& line) {
  const auto& note = record.getNote();
  record.setNote(note && !note->empty() ? *note + "\n" + line : line);
}

bool hasEnded(const Online& record) {
  return record.getStatus() == OnlineStatus::ERROR || record.getStatus() == OnlineStatus::FINISHED;
}

}  // namespace

std::string failureNote(const std::exception& failure) {
  // Trailing newlines would leave blank lines once appendToNote() adds the next note.
  std::string trace = common::describeFailure(failure);
  while (!trace.empty() && trace.back() == '\n') trace.pop_back();
  return trace;
}

// Members initialise in declaration order, so ident_ and request_ must stay declared before
// record_, which moves the record away.
HeldOnline::HeldOnline(Online record, std::function<int64_t()> wallClock)
    : ident_(record.getIdent().value_or("")),
      request_(record.getOnlineRequest()),
      wallClock_(std::move(wallClock)),
      record_(std::move(record)) {
  if (!request_) throw std::invalid_argument("A live-run record needs its request");
  if (!wallClock_) throw std::invalid_argument("A live-run record needs a clock");
}

Online HeldOnline::snapshot() const {
  std::lock_guard lock(mutex_);
  return record_;
}

void HeldOnline::save() const {
  // Taken before the snapshot, so a slower save cannot overwrite a newer copy with an older one.
  // Edits wait only for the copying, not for the store.
  std::lock_guard lock(saveMutex_);
  OnlineCollection().save(snapshot());
}

void HeldOnline::change(const std::function<bool(Online&)>& edit) {
  // The edit runs with this lock held, so it must not call methods that take it again. Returning
  // false leaves the updated time as it was.
  std::lock_guard lock(mutex_);
  if (edit(record_)) record_.setUpdatedTime(wallClock_());
}

void HeldOnline::setCoinNumbers(int32_t pricePrecision, int32_t quantityPrecision, int32_t tickSize) {
  change([&](Online&) {
    request_->setPricePrecision(pricePrecision);
    request_->setQuantityPrecision(quantityPrecision);
    request_->setTickSize(tickSize);
    return true;
  });
}

void HeldOnline::setTradePoints(std::vector<TradePointDto> rows) {
  change([&](Online& record) {
    record.setTradePointDtos(std::move(rows));
    return true;
  });
}

size_t HeldOnline::tradePointCount() const {
  std::lock_guard lock(mutex_);
  const auto rows = record_.getTradePointDtos();
  return rows ? rows->size() : 0;
}

void HeldOnline::addNote(const std::string& line) {
  change([&](Online& record) {
    appendToNote(record, line);
    return true;
  });
}

void HeldOnline::markRunning() {
  change([](Online& record) {
    if (record.getStatus()) return false;
    record.setStatus(OnlineStatus::RUNNING);
    return true;
  });
}

void HeldOnline::markFinished() {
  change([&](Online& record) {
    // The first ending wins: a failure after FINISHED changes neither status nor end time, and
    // markError() drops its note too.
    if (hasEnded(record)) return false;
    record.setStatus(OnlineStatus::FINISHED);
    record.setEndTime(wallClock_());
    return true;
  });
}

void HeldOnline::markError(const std::exception& failure) { markError(failureNote(failure)); }

void HeldOnline::markError(const std::string& note) {
  change([&](Online& record) {
    if (hasEnded(record)) return false;
    appendToNote(record, note);
    record.setStatus(OnlineStatus::ERROR);
    record.setEndTime(wallClock_());
    return true;
  });
}

void HeldOnline::markNotStarted() {
  markError("Not started: the workbench stopped before the run's candle stream opened; no order was placed");
}

}  // namespace marovex::web
