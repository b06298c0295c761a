/*
 * Runs an HTTP server on a loopback port inside the test process and answers GET requests from
 * in-memory tables that the test fills through the setters. The constructor binds the port, starts
 * the accept thread and waits for it; after that, pool threads run the handler concurrently with
 * calls from the test, so the tables and the request log share one mutex. Each request is logged
 * first, then matched in a fixed order: silent paths, the global delay, overrides, the two API
 * routes, stored files, and finally a 404. The destructor must wake parked handlers before it
 * stops the server and joins the thread. The static helpers build the JSON, CSV and ZIP bodies and
 * need no server state.
 */
#include "testing/fake_exchange/fake_exchange.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>

#include <httplib.h>
#include <sys/socket.h>
#include <zip.h>

namespace marovex::testing {

namespace {

constexpr int kDefaultLimit = 500;
constexpr int kMaxLimit = 1500;
// The column order has to stay in step with csvOf, which writes the twelve values by position.
const char* const kArchiveHeader =
    "open_time,open,high,low,close,volume,close_time,quote_volume,count,taker_buy_volume,"
    "taker_buy_quote_volume,ignore";
// Matching is case-sensitive, so "1m" and "1M" are different intervals. A listed interval without
// rows yields an empty array, while one outside the list is an error.
const std::vector<std::string> kIntervals = {"1m", "3m", "5m", "15m", "30m", "1h", "2h", "4h",
                                             "6h", "8h", "12h", "1d", "3d", "1w", "1M"};

struct Canned {
  int status = 200;
  std::string body;
  std::string contentType;
};

std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
      out += escape;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string errorJson(int code, const std::string& msg) {
  return "{\"code\":" + std::to_string(code) + ",\"msg\":" + quoted(msg) + "}";
}

std::string stringArray(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    out += quoted(items[i]);
  }
  return out + "]";
}

// "12.3" from 123 tenths; keeps generated prices exact without formatting doubles.
std::string tenthsText(int64_t tenths) { return std::to_string(tenths / 10) + "." + std::to_string(tenths % 10); }

// Separates "absent" from "unusable": both return nullopt, but only the second sets malformed. The
// flag is never cleared here, so one variable can collect the result of several calls.
std::optional<int64_t> integerParam(const httplib::Request& req, const char* name, bool& malformed) {
  if (!req.has_param(name)) return std::nullopt;
  const std::string text = req.get_param_value(name);
  try {
    size_t used = 0;
    int64_t value = std::stoll(text, &used);
    // stoll stops at the first non-digit, so "12abc" parses as 12 with used = 2; comparing with
    // the full length rejects it. Empty or out-of-range text throws and ends up malformed as well.
    if (used == text.size()) return value;
  } catch (const std::exception&) {
  }
  malformed = true;
  return std::nullopt;
}

}  // namespace

struct FakeExchange::Impl {
  httplib::Server server;
  int port = 0;
  std::thread thread;

  // Guards the tables, the delay, the log and the stopping flag. It is not recursive, so a method
  // that holds it must not call another one that locks it.
  mutable std::mutex mutex;
  // Silent and delayed handlers wait here; the destructor signals it after setting stopping.
  std::condition_variable stopped;
  bool stopping = false;
  std::map<std::string, std::map<std::string, std::vector<FakeKline>>> klines;  // symbol -> interval -> rows
  std::string exchangeInfo;
  std::map<std::string, Canned> files;      // archive paths and other fixed files
  // Checked before the API routes, so an entry can replace even the klines or exchangeInfo answer.
  // An entry in files cannot, because files are looked up after those routes.
  std::map<std::string, Canned> overrides;  // setResponse / setError
  std::vector<std::string> silent;
  std::chrono::milliseconds delay{0};
  std::vector<RecordedRequest> log;

  std::atomic<int> inFlight{0};
  std::atomic<int> maxInFlight{0};

  // Keeps the query as the raw text after '?', still percent-encoded, so tests can check exactly
  // what was sent. The entry is built before locking to keep the critical section short.
  void record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.path = req.path;
    size_t mark = req.target.find('?');
    if (mark != std::string::npos) r.query = req.target.substr(mark + 1);
    r.headers.insert(req.headers.begin(), req.headers.end());
    std::lock_guard lock(mutex);
    log.push_back(std::move(r));
  }

  void handle(const httplib::Request& req, httplib::Response& res) {
    int now = ++inFlight;
    int peak = maxInFlight.load();
    // A failed exchange reloads peak, so the loop retries only while this request's count is still
    // higher. With now = 3 and peak = 1, if another thread stores 4 first, peak becomes 4 and the
    // loop ends without lowering it.
    while (now > peak && !maxInFlight.compare_exchange_weak(peak, now)) {
    }
    // The destructor lowers the count on every return path below. It is declared before the lock,
    // so it runs after the mutex is released.
    struct Leave {
      std::atomic<int>& count;
      ~Leave() { --count; }
    } leave{inFlight};
    // Has to come before the lock below, since record takes the same mutex itself. Silent and
    // delayed requests therefore show up in the log while they are still waiting.
    record(req);

    std::unique_lock lock(mutex);
    if (std::find(silent.begin(), silent.end(), req.path) != silent.end()) {
      // Waiting releases the mutex, so other requests and setters carry on, but the request keeps
      // its pool worker until the destructor runs.
      stopped.wait(lock, [&] { return stopping; });
      res.status = 503;
      return;
    }
    // The mutex is free during the wait, so delays of parallel requests overlap instead of adding
    // up. The tables are read afterwards, so a change made during the delay affects this answer. A
    // true result means shutdown, and the request is dropped unanswered by any table.
    if (delay.count() > 0 && stopped.wait_for(lock, delay, [&] { return stopping; })) return;
    if (auto it = overrides.find(req.path); it != overrides.end()) {
      res.status = it->second.status;
      res.set_content(it->second.body, it->second.contentType.c_str());
      return;
    }
    if (req.path == "/fapi/v1/klines") return serveKlines(req, res);
    if (req.path == "/fapi/v1/exchangeInfo") {
      res.set_content(exchangeInfo, "application/json");
      return;
    }
    if (auto it = files.find(req.path); it != files.end()) {
      res.status = it->second.status;
      res.set_content(it->second.body, it->second.contentType.c_str());
      return;
    }
    res.status = 404;
    res.set_content("<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>NoSuchKey</Code></Error>",
                    "application/xml");
  }

  // Called with `mutex` held.
  void serveKlines(const httplib::Request& req, httplib::Response& res) {
    // Checks run in a fixed order and the first failure decides the code: missing parameter,
    // unknown symbol, unknown interval, then malformed number.
    auto fail = [&](int code, const std::string& msg) {
      res.status = 400;
      res.set_content(errorJson(code, msg), "application/json");
    };
    for (const char* name : {"symbol", "interval"}) {
      if (!req.has_param(name) || req.get_param_value(name).empty()) {
        return fail(-1102, std::string("Mandatory parameter '") + name +
                               "' was not sent, was empty/null, or malformed.");
      }
    }
    const std::string symbol = req.get_param_value("symbol");
    const std::string interval = req.get_param_value("interval");
    auto bySymbol = klines.find(symbol);
    // A symbol is known only once addKlines has been called for it; being listed in exchangeInfo
    // is not enough.
    if (bySymbol == klines.end()) return fail(-1121, "Invalid symbol.");
    if (std::find(kIntervals.begin(), kIntervals.end(), interval) == kIntervals.end()) {
      return fail(-1120, "Invalid interval.");
    }
    bool malformed = false;
    std::optional<int64_t> start = integerParam(req, "startTime", malformed);
    std::optional<int64_t> end = integerParam(req, "endTime", malformed);
    std::optional<int64_t> limitParam = integerParam(req, "limit", malformed);
    if (malformed) return fail(-1100, "Illegal characters found in a parameter.");
    // Out-of-range limits are adjusted, not refused: 0 becomes 1 and 5000 becomes 1500.
    int64_t limit = std::clamp<int64_t>(limitParam.value_or(kDefaultLimit), 1, kMaxLimit);

    static const std::vector<FakeKline> none;
    auto byInterval = bySymbol->second.find(interval);
    const std::vector<FakeKline>& rows = byInterval == bySymbol->second.end() ? none : byInterval->second;
    auto byOpen = [](const FakeKline& k, int64_t t) { return k.openTime < t; };
    auto first = rows.begin();
    auto last = rows.end();
    // endTime is inclusive: upper_bound finds the first row that opens after it, and that row is
    // excluded.
    if (end) last = std::upper_bound(rows.begin(), rows.end(), *end, [](int64_t t, const FakeKline& k) {
      return t < k.openTime;
    });
    // With a start, the oldest rows of the range are kept; without one, the newest. For opens 0,
    // 60000, 120000, 180000 and limit 2, startTime 60000 gives 60000 and 120000, while no
    // startTime gives 120000 and 180000.
    if (start) {
      // Searching only up to last keeps first <= last even if startTime is after endTime, which
      // then gives an empty array.
      first = std::lower_bound(rows.begin(), last, *start, byOpen);
      if (last - first > limit) last = first + limit;
    } else if (last - first > limit) {
      first = last - limit;
    }
    res.set_content(klinesJson(std::vector<FakeKline>(first, last)), "application/json");
  }
};

FakeExchange::FakeExchange() : impl_(std::make_unique<Impl>()) {
  impl_->exchangeInfo = exchangeInfoJson({FakeSymbol{.symbol = "BTCUSDT"},
                                          FakeSymbol{.symbol = "ETHUSDT", .tickSize = "0.01"}});
  // Enough workers that many concurrent callers are never queued behind one another.
  impl_->server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // One catch-all route sends every GET to handle, which does the path matching itself.
  impl_->server.Get(".*", [this](const httplib::Request& req, httplib::Response& res) { impl_->handle(req, res); });
  int listening = -1;
  // Setting this hook replaces the library's default socket options, so they are applied
  // explicitly. The hook also exposes the raw descriptor needed for the second listen call.
  impl_->server.set_socket_options([&listening](socket_t sock) {
    httplib::default_socket_options(sock);
    listening = sock;
  });
  // The system picks a free port, so several instances can run side by side. Binding before the
  // thread starts means baseUrl is valid once construction ends.
  impl_->port = impl_->server.bind_to_any_port("127.0.0.1");
  if (impl_->port <= 0) throw std::runtime_error("fake exchange: cannot bind a loopback port");
  // The library listens with a backlog of 5; a burst of parallel connects beyond it would wait a whole
  // SYN retransmission (a second). Listening again only widens the queue.
  if (listening >= 0) ::listen(listening, 256);
  // One request per connection: pooled client connections would otherwise hold workers (and the
  // destructor) for the whole keep-alive time.
  impl_->server.set_keep_alive_max_count(1);
  impl_->thread = std::thread([this] { impl_->server.listen_after_bind(); });
  // stop() is a no-op until the accept loop runs, so wait for it (bounded).
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!impl_->server.is_running() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

FakeExchange::~FakeExchange() {
  {
    // Setting the flag under the mutex prevents a lost wakeup: a handler cannot test the flag,
    // miss the change and then go to sleep after the notification.
    std::lock_guard lock(impl_->mutex);
    impl_->stopping = true;
  }
  // Must precede stop and join. The server thread waits for its pool workers when it finishes, so
  // a handler still parked on a silent path would block the join forever.
  impl_->stopped.notify_all();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

std::string FakeExchange::baseUrl() const { return "http://127.0.0.1:" + std::to_string(impl_->port); }

void FakeExchange::addKlines(const std::string& symbol, const std::string& interval,
                             const std::vector<FakeKline>& klines) {
  std::lock_guard lock(impl_->mutex);
  // Creates the entry even when the given list is empty, which is how a test makes a symbol valid
  // but without data.
  std::vector<FakeKline>& rows = impl_->klines[symbol][interval];
  rows.insert(rows.end(), klines.begin(), klines.end());
  // serveKlines uses binary search and relies on this order. Rows with equal open times are all
  // kept, in the order they were added.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const FakeKline& a, const FakeKline& b) { return a.openTime < b.openTime; });
}

void FakeExchange::setExchangeInfo(std::string json) {
  std::lock_guard lock(impl_->mutex);
  impl_->exchangeInfo = std::move(json);
}

void FakeExchange::addArchiveDay(const std::string& symbol, const std::string& code, const std::string& date,
                                 const std::vector<FakeKline>& klines, bool withHeader) {
  // The CSV inside the archive has the same base name as the ZIP itself. Adding the same symbol,
  // code and date again replaces the earlier file.
  setFile(archivePath(symbol, code, date), zipOf(symbol + "-" + code + "-" + date + ".csv", csvOf(klines, withHeader)));
}

// The path must equal the request path exactly, without a query string.
void FakeExchange::setFile(const std::string& path, std::string bytes, std::string contentType) {
  std::lock_guard lock(impl_->mutex);
  impl_->files[path] = Canned{200, std::move(bytes), std::move(contentType)};
}

void FakeExchange::setResponse(const std::string& path, int status, std::string body, std::string contentType) {
  std::lock_guard lock(impl_->mutex);
  impl_->overrides[path] = Canned{status, std::move(body), std::move(contentType)};
}

void FakeExchange::setError(const std::string& path, int status, int code, const std::string& msg) {
  setResponse(path, status, errorJson(code, msg));
}

// Takes precedence over an override for the same path and lasts for the lifetime of the object.
void FakeExchange::setSilent(const std::string& path) {
  std::lock_guard lock(impl_->mutex);
  impl_->silent.push_back(path);
}

// Applies to every path that is not silent; requests already waiting keep the delay they started
// with.
void FakeExchange::setDelay(std::chrono::milliseconds delay) {
  std::lock_guard lock(impl_->mutex);
  impl_->delay = delay;
}

std::vector<RecordedRequest> FakeExchange::requests() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->log;
}

std::vector<RecordedRequest> FakeExchange::requests(const std::string& path) const {
  // Takes a copy through the locking overload, so the filtering runs without holding up handlers.
  std::vector<RecordedRequest> all = requests();
  std::erase_if(all, [&](const RecordedRequest& r) { return r.path != path; });
  return all;
}

int FakeExchange::maxInFlight() const { return impl_->maxInFlight.load(); }

void FakeExchange::resetCounters() {
  std::lock_guard lock(impl_->mutex);
  impl_->log.clear();
  // The peak restarts at the number of requests still running, not at zero. inFlight itself is
  // left alone because those requests will still decrement it.
  impl_->maxInFlight = impl_->inFlight.load();
}

// Produces the same rows for the same arguments. Prices are counted in tenths: row 0 opens at
// 42000.0 with high 42002.5, low 41998.7 and close 42000.7, and row 28 opens at 42003.6 because 28
// * 37 % 1000 is 36. The offsets keep low < open < close < high.
std::vector<FakeKline> FakeExchange::minuteKlines(int64_t openTime, int count) {
  std::vector<FakeKline> out;
  // A negative count would turn into a huge size_t and make reserve throw; clamped, it gives an
  // empty list.
  out.reserve(static_cast<size_t>(std::max(count, 0)));
  for (int i = 0; i < count; ++i) {
    const int64_t tenths = 420000 + (i * 37) % 1000;
    FakeKline k;
    // The 64-bit factor avoids int overflow, which 60000 * i would reach at i = 35792. Each row
    // closes one millisecond before the next opens.
    k.openTime = openTime + int64_t{60000} * i;
    k.closeTime = k.openTime + 59999;
    k.open = tenthsText(tenths);
    k.high = tenthsText(tenths + 25);
    k.low = tenthsText(tenths - 13);
    k.close = tenthsText(tenths + 7);
    k.volume = std::to_string(10 + i % 90) + ".125";
    k.quoteAssetVolume = std::to_string(420000 + i) + ".50";
    k.numTrades = 100 + i % 400;
    k.takerBuyBaseAssetVolume = std::to_string(5 + i % 40) + ".060";
    k.takerBuyQuoteAssetVolume = std::to_string(210000 + i) + ".25";
    out.push_back(std::move(k));
  }
  return out;
}

// Fields are written as they are, without quoting, so they must not contain commas or line breaks.
std::string FakeExchange::csvOf(const std::vector<FakeKline>& klines, bool withHeader) {
  std::string out;
  if (withHeader) out += std::string(kArchiveHeader) + "\n";
  for (const FakeKline& k : klines) {
    out += std::to_string(k.openTime) + "," + k.open + "," + k.high + "," + k.low + "," + k.close + "," +
           k.volume + "," + std::to_string(k.closeTime) + "," + k.quoteAssetVolume + "," +
           std::to_string(k.numTrades) + "," + k.takerBuyBaseAssetVolume + "," + k.takerBuyQuoteAssetVolume +
           "," + k.ignore + "\n";
  }
  return out;
}

std::string FakeExchange::zipOf(const std::string& memberName, const std::string& content) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw std::runtime_error("fake exchange: cannot create a ZIP buffer");
  // The archive takes over one reference and drops it when closed; this extra one keeps the buffer
  // alive so the finished bytes can be read back.
  zip_source_keep(buffer);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  // The 0 means the library does not free the data. It is read only when the archive is closed, so
  // content has to stay alive and unchanged until then.
  zip_source_t* member = archive ? zip_source_buffer(archive, content.data(), content.size(), 0) : nullptr;
  bool ok = member != nullptr && zip_file_add(archive, memberName.c_str(), member, ZIP_FL_ENC_UTF_8) >= 0;
  // A successful zip_file_add takes ownership of the member, so it is freed here only when adding
  // failed.
  if (!ok && member != nullptr) zip_source_free(member);
  // Closing is what writes the ZIP into the buffer. A failed close leaves the archive open, hence
  // the discard.
  if (archive != nullptr && zip_close(archive) != 0) {
    zip_discard(archive);
    ok = false;
  }
  std::string bytes;
  if (ok && zip_source_open(buffer) == 0) {
    // Seeking to the end and asking for the position gives the size; the second seek rewinds for
    // the read.
    zip_source_seek(buffer, 0, SEEK_END);
    zip_int64_t size = zip_source_tell(buffer);
    zip_source_seek(buffer, 0, SEEK_SET);
    bytes.resize(static_cast<size_t>(std::max<zip_int64_t>(size, 0)));
    ok = zip_source_read(buffer, bytes.data(), bytes.size()) == size;
    zip_source_close(buffer);
  } else {
    ok = false;
  }
  zip_source_free(buffer);
  zip_error_fini(&error);
  if (!ok) throw std::runtime_error("fake exchange: cannot build the ZIP of " + memberName);
  return bytes;
}

// Each row is a positional array in the same order as the CSV. Prices and volumes are JSON
// strings, while times and the trade count are bare numbers; an empty list gives "[]".
std::string FakeExchange::klinesJson(const std::vector<FakeKline>& klines) {
  std::string out = "[";
  for (size_t i = 0; i < klines.size(); ++i) {
    const FakeKline& k = klines[i];
    out += (i ? ",[" : "[") + std::to_string(k.openTime) + "," + quoted(k.open) + "," + quoted(k.high) + "," +
           quoted(k.low) + "," + quoted(k.close) + "," + quoted(k.volume) + "," + std::to_string(k.closeTime) +
           "," + quoted(k.quoteAssetVolume) + "," + std::to_string(k.numTrades) + "," +
           quoted(k.takerBuyBaseAssetVolume) + "," + quoted(k.takerBuyQuoteAssetVolume) + "," +
           quoted(k.ignore) + "]";
  }
  return out + "]";
}

// Only the values taken from FakeSymbol vary; the rest, including serverTime, is constant, so the
// output is reproducible.
std::string FakeExchange::exchangeInfoJson(const std::vector<FakeSymbol>& symbols) {
  std::string out =
      "{\"timezone\":\"UTC\",\"serverTime\":1704067200123,\"futuresType\":\"U_MARGINED\",\"rateLimits\":["
      "{\"rateLimitType\":\"REQUEST_WEIGHT\",\"interval\":\"MINUTE\",\"intervalNum\":1,\"limit\":2400},"
      "{\"rateLimitType\":\"ORDERS\",\"interval\":\"MINUTE\",\"intervalNum\":1,\"limit\":1200},"
      "{\"rateLimitType\":\"ORDERS\",\"interval\":\"SECOND\",\"intervalNum\":10,\"limit\":300}],"
      "\"exchangeFilters\":[],\"assets\":[{\"asset\":\"USDT\",\"marginAvailable\":true}],\"symbols\":[";
  for (size_t i = 0; i < symbols.size(); ++i) {
    const FakeSymbol& s = symbols[i];
    out += (i ? ",{" : "{");
    // The base asset is the symbol without its last four characters, matching the fixed USDT
    // quote: "BTCUSDT" gives "BTC". A symbol of four characters or fewer gives an empty base
    // asset.
    out += "\"symbol\":" + quoted(s.symbol) + ",\"pair\":" + quoted(s.symbol) +
           ",\"contractType\":\"PERPETUAL\",\"deliveryDate\":" + std::to_string(s.deliveryDate) +
           ",\"onboardDate\":" + std::to_string(s.onboardDate) + ",\"status\":" + quoted(s.status) +
           ",\"maintMarginPercent\":\"2.5000\",\"requiredMarginPercent\":\"5.0000\",\"baseAsset\":" +
           quoted(s.symbol.substr(0, s.symbol.size() > 4 ? s.symbol.size() - 4 : 0)) +
           ",\"quoteAsset\":\"USDT\",\"marginAsset\":\"USDT\",\"pricePrecision\":" +
           std::to_string(s.pricePrecision) + ",\"quantityPrecision\":" + std::to_string(s.quantityPrecision) +
           ",\"baseAssetPrecision\":8,\"quotePrecision\":8,\"underlyingType\":\"COIN\",\"underlyingSubType\":" +
           stringArray(s.underlyingSubType) +
           ",\"triggerProtect\":\"0.0500\",\"liquidationFee\":\"0.012500\",\"marketTakeBound\":\"0.05\","
           "\"filters\":[{\"minPrice\":\"556.80\",\"maxPrice\":\"4529764\",\"filterType\":\"PRICE_FILTER\","
           "\"tickSize\":" +
           quoted(s.tickSize) +
           "},{\"stepSize\":\"0.001\",\"filterType\":\"LOT_SIZE\",\"maxQty\":\"1000\",\"minQty\":\"0.001\"},"
           "{\"limit\":200,\"filterType\":\"MAX_NUM_ORDERS\"},{\"notional\":\"100\",\"filterType\":"
           "\"MIN_NOTIONAL\"}],\"orderTypes\":[\"LIMIT\",\"MARKET\",\"STOP\",\"STOP_MARKET\"],"
           "\"timeInForce\":[\"GTC\",\"IOC\",\"FOK\",\"GTX\"]}";
  }
  return out + "]}";
}

// Starts with '/' because it is compared with the request path. For BTCUSDT and 1m the last part
// is "BTCUSDT-1m-" followed by the date and ".zip".
std::string FakeExchange::archivePath(const std::string& symbol, const std::string& code, const std::string& date) {
  return "/data/futures/um/daily/klines/" + symbol + "/" + code + "/" + symbol + "-" + code + "-" + date + ".zip";
}

}  // namespace marovex::testing
