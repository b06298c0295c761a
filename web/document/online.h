#pragma once
// One live run: its ident, the bot's run id, the request, one row per trade, the status the listing fills
// in, its times and a note. Stored as the live run's record file with nine keys, and answered by the API.
//
// Threads: the live run replaces the whole trade-row list while the saver writes the record, so the list
// is held as an immutable vector behind an atomic pointer: a writer sees the old list or the new one,
// never a half-changed one. The request is shared with the live run (see OnlineRequest). Every other field
// is set before the record is shared. A copy shares the request and the current row list.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "web/document/json_codec.h"
#include "web/document/online_request.h"
#include "web/document/online_status.h"
#include "web/document/trade_point_dto.h"

namespace marovex::web {

class Online : public JsonDocument<Online> {
 public:
  using TradePoints = std::shared_ptr<const std::vector<TradePointDto>>;

  Online() = default;
  Online(const Online& other);
  Online& operator=(const Online& other);

  const std::optional<std::string>& getIdent() const noexcept { return ident_; }
  void setIdent(std::optional<std::string> v) { ident_ = std::move(v); }
  const std::optional<std::string>& getOnlineId() const noexcept { return onlineId_; }
  void setOnlineId(std::optional<std::string> v) { onlineId_ = std::move(v); }
  const std::shared_ptr<OnlineRequest>& getOnlineRequest() const noexcept { return onlineRequest_; }
  void setOnlineRequest(std::shared_ptr<OnlineRequest> v) { onlineRequest_ = std::move(v); }
  // The current rows (null when a text held null); never changed in place.
  TradePoints getTradePointDtos() const { return tradePointDtos_.load(); }
  void setTradePointDtos(TradePoints v) { tradePointDtos_.store(std::move(v)); }
  void setTradePointDtos(std::vector<TradePointDto> v) {
    tradePointDtos_.store(std::make_shared<const std::vector<TradePointDto>>(std::move(v)));
  }
  const std::optional<OnlineStatus>& getStatus() const noexcept { return status_; }
  void setStatus(std::optional<OnlineStatus> v) noexcept { status_ = v; }
  int64_t getStartTime() const noexcept { return startTime_; }
  void setStartTime(int64_t v) noexcept { startTime_ = v; }
  int64_t getUpdatedTime() const noexcept { return updatedTime_; }
  void setUpdatedTime(int64_t v) noexcept { updatedTime_ = v; }
  int64_t getEndTime() const noexcept { return endTime_; }
  void setEndTime(int64_t v) noexcept { endTime_ = v; }
  const std::optional<std::string>& getNote() const noexcept { return note_; }
  void setNote(std::optional<std::string> v) { note_ = std::move(v); }

  // toJson and writeJson throw DocumentWriteError when the request lacks one of its required numbers.

 private:
  friend class JsonDocument<Online>;
  static std::span<const DocumentField<Online>> fields();

  std::optional<std::string> ident_ = std::string();
  std::optional<std::string> onlineId_;
  std::shared_ptr<OnlineRequest> onlineRequest_;
  std::atomic<TradePoints> tradePointDtos_{std::make_shared<const std::vector<TradePointDto>>()};
  std::optional<OnlineStatus> status_;
  int64_t startTime_ = 0;
  int64_t updatedTime_ = 0;
  int64_t endTime_ = 0;
  std::optional<std::string> note_;
};

}  // namespace marovex::web
