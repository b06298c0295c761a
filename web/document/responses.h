/*
 * Declares four value classes that each hold their members, offer getters and setters, and pass
 * themselves to JsonDocument as its template argument. The private static fields() of each class
 * names its keys, and the friend declaration opens it to that base. Text and lists are optional,
 * so absent and empty are different states, while numbers are plain and start at 0.
 */
#pragma once
// The API's answers: the backtest and live-run submissions (BackTestSubmitResponse, OnlineCreateResponse),
// one page of a backtest's runs (BackTestRunResponse) and one tradable symbol of the coin list (CoinDto).
// Only written in practice; they read back by the same rules. Plain values.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "web/document/back_test_run.h"
#include "web/document/json_codec.h"

namespace marovex::web {

class BackTestSubmitResponse : public JsonDocument<BackTestSubmitResponse> {
 public:
  BackTestSubmitResponse() = default;
  // Explicit, so a bare string does not turn into a response unnoticed. The argument is taken by
  // value and moved into the member.
  explicit BackTestSubmitResponse(std::optional<std::string> ident) : ident_(std::move(ident)) {}

  const std::optional<std::string>& getIdent() const noexcept { return ident_; }
  void setIdent(std::optional<std::string> v) { ident_ = std::move(v); }

 private:
  friend class JsonDocument<BackTestSubmitResponse>;
  static std::span<const DocumentField<BackTestSubmitResponse>> fields();

  // With no value set this is absent, which is not the same as an empty string.
  std::optional<std::string> ident_;
};

class OnlineCreateResponse : public JsonDocument<OnlineCreateResponse> {
 public:
  OnlineCreateResponse() = default;

  const std::optional<std::string>& getIdent() const noexcept { return ident_; }
  void setIdent(std::optional<std::string> v) { ident_ = std::move(v); }
  // Never set by the system.
  const std::optional<std::string>& getOnlineId() const noexcept { return onlineId_; }
  void setOnlineId(std::optional<std::string> v) { onlineId_ = std::move(v); }

 private:
  // Without this line the base could not call fields(), which is private.
  friend class JsonDocument<OnlineCreateResponse>;
  static std::span<const DocumentField<OnlineCreateResponse>> fields();

  std::optional<std::string> ident_;
  std::optional<std::string> onlineId_;
};

class BackTestRunResponse : public JsonDocument<BackTestRunResponse> {
 public:
  BackTestRunResponse() = default;
  // One page of runs, and the number of runs of all pages.
  BackTestRunResponse(std::vector<BackTestRun> backTestRuns, int32_t totalBackTestRun)
      : backTestRuns_(std::move(backTestRuns)), totalBackTestRun_(totalBackTestRun) {}

  // Returns a reference into this object, so it must not outlive it, and a later setBackTestRuns()
  // changes what it shows.
  const std::optional<std::vector<BackTestRun>>& getBackTestRuns() const noexcept { return backTestRuns_; }
  void setBackTestRuns(std::optional<std::vector<BackTestRun>> v) { backTestRuns_ = std::move(v); }
  int32_t getTotalBackTestRun() const noexcept { return totalBackTestRun_; }
  void setTotalBackTestRun(int32_t v) noexcept { totalBackTestRun_ = v; }

 private:
  friend class JsonDocument<BackTestRunResponse>;
  static std::span<const DocumentField<BackTestRunResponse>> fields();

  // Starts as a present but empty list, unlike the other optional members of these classes. Only a
  // caller passing std::nullopt to setBackTestRuns() makes it absent, so readers still have to
  // check.
  std::optional<std::vector<BackTestRun>> backTestRuns_ = std::vector<BackTestRun>();
  // Kept apart from the list and not checked against it. With 57 runs in all and a page of 10, the
  // list holds 10 entries and this holds 57.
  int32_t totalBackTestRun_ = 0;
};

class CoinDto : public JsonDocument<CoinDto> {
 public:
  CoinDto() = default;

  const std::optional<std::string>& getCoin() const noexcept { return coin_; }
  void setCoin(std::optional<std::string> v) { coin_ = std::move(v); }
  int64_t getDeliveryDate() const noexcept { return deliveryDate_; }
  void setDeliveryDate(int64_t v) noexcept { deliveryDate_ = v; }
  int64_t getOnboardDate() const noexcept { return onboardDate_; }
  void setOnboardDate(int64_t v) noexcept { onboardDate_ = v; }
  // Never filled by the system.
  const std::optional<std::vector<std::string>>& getZones() const noexcept { return zones_; }
  void setZones(std::optional<std::vector<std::string>> v) { zones_ = std::move(v); }
  int32_t getPricePrecision() const noexcept { return pricePrecision_; }
  void setPricePrecision(int32_t v) noexcept { pricePrecision_ = v; }
  int32_t getQuantityPrecision() const noexcept { return quantityPrecision_; }
  void setQuantityPrecision(int32_t v) noexcept { quantityPrecision_ = v; }

 private:
  friend class JsonDocument<CoinDto>;
  static std::span<const DocumentField<CoinDto>> fields();

  std::optional<std::string> coin_;
  // A plain integer, so 0 from a fresh object cannot be told from a 0 set by a caller. The same
  // holds for the other numbers below.
  int64_t deliveryDate_ = 0;
  int64_t onboardDate_ = 0;
  // Absent by default, not an empty list.
  std::optional<std::vector<std::string>> zones_;
  int32_t pricePrecision_ = 0;
  int32_t quantityPrecision_ = 0;
};

}  // namespace marovex::web
