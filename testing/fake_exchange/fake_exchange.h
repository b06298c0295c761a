#pragma once
// A loopback stand-in for the exchange: the USD-margined futures REST API ("/fapi/v1/klines",
// "/fapi/v1/exchangeInfo") and the public daily kline archive
// ("/data/futures/um/daily/klines/SYMBOL/CODE/SYMBOL-CODE-DATE.zip"), in the exchange's own formats, over
// plain HTTP on 127.0.0.1 and a free port. It serves from the moment it is constructed until it is
// destroyed. It records every request it saw and the most requests it had in progress at once.
// All methods are thread-safe; set data up before the code under test asks for it.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace marovex::testing {

// One kline as the exchange sends it: times in epoch ms, decimals as their texts.
struct FakeKline {
  int64_t openTime = 0;
  std::string open = "1.0";
  std::string high = "1.0";
  std::string low = "1.0";
  std::string close = "1.0";
  std::string volume = "0.0";
  int64_t closeTime = 0;
  std::string quoteAssetVolume = "0.0";
  int32_t numTrades = 0;
  std::string takerBuyBaseAssetVolume = "0.0";
  std::string takerBuyQuoteAssetVolume = "0.0";
  std::string ignore = "0";
};

// One symbol entry of the exchange information.
struct FakeSymbol {
  std::string symbol;
  std::string status = "TRADING";
  int64_t deliveryDate = 4133404800000;
  int64_t onboardDate = 1569398400000;
  int64_t pricePrecision = 2;
  int64_t quantityPrecision = 3;
  std::string tickSize = "0.10";
  std::vector<std::string> underlyingSubType = {"PoW"};
};

struct RecordedRequest {
  std::string method;  // "GET", "HEAD", ...
  std::string path;    // without the query
  std::string query;   // the raw query text after "?", as sent ("" when none)
  std::multimap<std::string, std::string> headers;  // names as sent
};

class FakeExchange {
 public:
  FakeExchange();
  ~FakeExchange();
  FakeExchange(const FakeExchange&) = delete;
  FakeExchange& operator=(const FakeExchange&) = delete;

  std::string baseUrl() const;  // "http://127.0.0.1:PORT", no trailing slash

  // Klines served by "/fapi/v1/klines" for that symbol and interval code ("1m"), kept sorted by open time.
  // Paging like the exchange: with startTime the first `limit` klines from it (up to endTime), with only
  // endTime the last `limit` up to it, with neither the last `limit`; limit defaults to 500, at most 1500.
  void addKlines(const std::string& symbol, const std::string& interval, const std::vector<FakeKline>& klines);

  // The body of "/fapi/v1/exchangeInfo" (by default the information of BTCUSDT and ETHUSDT).
  void setExchangeInfo(std::string json);

  // Archive day: a ZIP holding "SYMBOL-CODE-DATE.csv" with the klines as CSV rows, after the exchange's
  // header line when `withHeader`. Days never added answer 404.
  void addArchiveDay(const std::string& symbol, const std::string& code, const std::string& date,
                     const std::vector<FakeKline>& klines, bool withHeader);
  // Any bytes under any path (a broken ZIP, a ZIP with another member).
  void setFile(const std::string& path, std::string bytes, std::string contentType = "application/zip");

  // From now on `path` answers every request with this status and body (an error answer, a page of HTML).
  void setResponse(const std::string& path, int status, std::string body,
                   std::string contentType = "application/json");
  // The exchange's error answer {"code":code,"msg":msg} with that HTTP status.
  void setError(const std::string& path, int status, int code, const std::string& msg);
  // From now on `path` accepts requests and never answers (until the fake is destroyed).
  void setSilent(const std::string& path);
  // Every answer waits this long first, so that concurrent requests overlap.
  void setDelay(std::chrono::milliseconds delay);

  std::vector<RecordedRequest> requests() const;
  std::vector<RecordedRequest> requests(const std::string& path) const;
  int maxInFlight() const;
  void resetCounters();  // forgets the recorded requests and the in-flight peak

  // Helpers for building data.
  // `count` consecutive one-minute klines from `openTime`, with varied but deterministic prices.
  static std::vector<FakeKline> minuteKlines(int64_t openTime, int count);
  static std::string csvOf(const std::vector<FakeKline>& klines, bool withHeader);
  static std::string zipOf(const std::string& memberName, const std::string& content);
  static std::string klinesJson(const std::vector<FakeKline>& klines);
  static std::string exchangeInfoJson(const std::vector<FakeSymbol>& symbols);
  static std::string archivePath(const std::string& symbol, const std::string& code, const std::string& date);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace marovex::testing
