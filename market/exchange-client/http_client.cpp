/*
 * Sends blocking HTTP requests through libcurl on the caller's thread. Each request checks its
 * URL, takes a freshly configured easy handle from State, attaches a sink for the body (a string,
 * a file or nothing) and runs through State::perform. A transport failure leaves there as an
 * HttpTransportError, while an HTTP error such as 404 comes back as a plain status. The share
 * handle and its mutexes are the state that calls have in common, so they must be set up before
 * the first handle joins them.
 */
#include "market/exchange-client/http_client.h"

#include <cstdio>
#include <memory>
#include <mutex>

#include <curl/curl.h>
#include <unistd.h>

namespace marovex::market {

namespace {

constexpr long kMaxIdleConnections = 5;
constexpr long kMaxIdleSeconds = 5 * 60;
// One past the highest lock kind, so an array of this size can be indexed by each curl_lock_data
// value.
constexpr int kLockKinds = CURL_LOCK_DATA_LAST;

struct EasyDeleter {
  void operator()(CURL* easy) const noexcept { curl_easy_cleanup(easy); }
};
struct HeaderListDeleter {
  void operator()(curl_slist* list) const noexcept { curl_slist_free_all(list); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;
using HeaderList = std::unique_ptr<curl_slist, HeaderListDeleter>;

size_t appendToString(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// fwrite counts items while libcurl wants bytes, hence the multiplication. A full disk gives a
// smaller number than was offered, which makes libcurl end the transfer with an error.
size_t writeToFile(char* data, size_t size, size_t count, void* target) {
  return std::fwrite(data, size, count, static_cast<std::FILE*>(target)) * size;
}

size_t discard(char*, size_t size, size_t count, void*) { return size * count; }

// A connection that could not be made, or that broke before any answer came, is tried once more.
bool worthRetrying(CURLcode code) {
  // Time limits, failed name resolution and errors while receiving are not listed, so they fail on
  // the first attempt.
  return code == CURLE_COULDNT_CONNECT || code == CURLE_SEND_ERROR || code == CURLE_GOT_NOTHING;
}

}  // namespace

struct HttpClient::State {
  CURLSH* share = nullptr;
  std::mutex locks[kLockKinds];

  // The access argument is ignored: two readers of the same kind of data also wait for each other.
  static void lock(CURL*, curl_lock_data data, curl_lock_access, void* self) {
    static_cast<State*>(self)->locks[data].lock();
  }
  static void unlock(CURL*, curl_lock_data data, void* self) { static_cast<State*>(self)->locks[data].unlock(); }

  // A configured easy handle for one call; `errorBuffer` receives libcurl's detailed message.
  EasyHandle newEasy(const std::string& url, const HttpTimeouts& timeouts, bool followRedirects,
                     char* errorBuffer) {
    EasyHandle easy(curl_easy_init());
    if (!easy) throw HttpTransportError("cannot create an HTTP request");
    CURL* e = easy.get();
    curl_easy_setopt(e, CURLOPT_SHARE, share);
    curl_easy_setopt(e, CURLOPT_URL, url.c_str());
    // libcurl keeps this pointer without copying, so the buffer must outlive the handle. Callers
    // declare it before the handle, which destroys it after.
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errorBuffer);
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    // checkUrl sees only the first address, so a redirect has to be held to the same two schemes
    // here.
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, followRedirects ? 1L : 0L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, 20L);
    curl_easy_setopt(e, CURLOPT_MAXCONNECTS, kMaxIdleConnections);
    curl_easy_setopt(e, CURLOPT_MAXAGE_CONN, kMaxIdleSeconds);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(timeouts.connect.count()));
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(timeouts.total.count()));
    // Zero leaves the stall check off. The rounding turns 1 ms into 1 second, 1500 ms into 2 and
    // 10000 ms into 10.
    if (timeouts.stall.count() > 0) {
      // libcurl counts stalls in whole seconds; round up so a limit never gets shorter.
      long seconds = static_cast<long>((timeouts.stall.count() + 999) / 1000);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, seconds);
    }
    curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
    return easy;
  }

  // Runs the transfer, once more when the connection failed; `beforeRetry` resets partial output.
  template <typename Reset>
  long perform(CURL* easy, const char* errorBuffer, Reset beforeRetry) {
    CURLcode code = curl_easy_perform(easy);
    if (worthRetrying(code)) {
      // The same handle and sink serve both attempts, so whatever the first one wrote has to go
      // before the second starts.
      beforeRetry();
      code = curl_easy_perform(easy);
    }
    if (code != CURLE_OK) {
      std::string message = curl_easy_strerror(code);
      if (errorBuffer[0] != '\0') message += std::string(": ") + errorBuffer;
      throw HttpTransportError(message);
    }
    long status = 0;
    // After followed redirects this is the status of the last answer.
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
    return status;
  }
};

HttpClient& HttpClient::shared() {
  // Never destroyed: calls on other threads may outlive static destruction.
  static HttpClient* const instance = new HttpClient();
  return *instance;
}

HttpClient::HttpClient() : state_(new State()) {
  curl_global_init(CURL_GLOBAL_DEFAULT);
  state_->share = curl_share_init();
  // The callbacks and their user data must be in place before a handle uses the share, because
  // libcurl then locks through them.
  curl_share_setopt(state_->share, CURLSHOPT_LOCKFUNC, &State::lock);
  curl_share_setopt(state_->share, CURLSHOPT_UNLOCKFUNC, &State::unlock);
  curl_share_setopt(state_->share, CURLSHOPT_USERDATA, state_);
  curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_DNS);
  curl_share_setopt(state_->share, CURLSHOPT_SHARE, CURL_LOCK_DATA_SSL_SESSION);
}

HttpClient::~HttpClient() {
  // Cleaning up the share still calls the lock callbacks, so State and its mutexes are deleted
  // only afterwards.
  curl_share_cleanup(state_->share);
  delete state_;
}

void HttpClient::checkUrl(const std::string& url) {
  CURLU* parsed = curl_url();
  // With flags of 0 libcurl guesses no scheme, so a bare host/x is refused as a parse error.
  CURLUcode code = curl_url_set(parsed, CURLUPART_URL, url.c_str(), 0);
  char* scheme = nullptr;
  if (code == CURLUE_OK) code = curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0);
  bool web = scheme != nullptr && (std::string(scheme) == "http" || std::string(scheme) == "https");
  curl_free(scheme);
  curl_url_cleanup(parsed);
  // The parse error is reported first because web is also false after a failed parse. Both libcurl
  // objects are already released, so neither throw leaks them.
  if (code != CURLUE_OK) throw HttpUrlError("Invalid URL " + url + ": " + curl_url_strerror(code));
  if (!web) throw HttpUrlError("Invalid URL " + url + ": only http and https are supported");
}

HttpResponse HttpClient::get(const std::string& url, const std::vector<HttpHeader>& headers,
                             const HttpTimeouts& timeouts, bool followRedirects) {
  checkUrl(url);
  char errorBuffer[CURL_ERROR_SIZE] = {};
  EasyHandle easy = state_->newEasy(url, timeouts, followRedirects, errorBuffer);
  curl_slist* list = nullptr;
  for (const HttpHeader& header : headers) {
    curl_slist* grown = curl_slist_append(list, (header.name + ": " + header.value).c_str());
    // A failed append leaves the old list intact and still owned here, so it is freed by hand
    // before the throw.
    if (grown == nullptr) {
      curl_slist_free_all(list);
      throw HttpTransportError("cannot build the request headers");
    }
    list = grown;
  }
  HeaderList headerList(list);
  // libcurl does not copy the list, so headerList must live until perform returns. An empty vector
  // gives a null list, which adds no headers.
  curl_easy_setopt(easy.get(), CURLOPT_HTTPHEADER, headerList.get());
  std::string body;
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &appendToString);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, &body);
  HttpResponse response;
  response.status = state_->perform(easy.get(), errorBuffer, [&] { body.clear(); });
  response.body = std::move(body);
  return response;
}

long HttpClient::head(const std::string& url, const HttpTimeouts& timeouts, bool followRedirects) {
  checkUrl(url);
  char errorBuffer[CURL_ERROR_SIZE] = {};
  EasyHandle easy = state_->newEasy(url, timeouts, followRedirects, errorBuffer);
  curl_easy_setopt(easy.get(), CURLOPT_NOBODY, 1L);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &discard);
  return state_->perform(easy.get(), errorBuffer, [] {});
}

long HttpClient::download(const std::string& url, const std::string& path, const HttpTimeouts& timeouts,
                          bool followRedirects) {
  checkUrl(url);
  char errorBuffer[CURL_ERROR_SIZE] = {};
  EasyHandle easy = state_->newEasy(url, timeouts, followRedirects, errorBuffer);
  // The file is opened after the URL check and the handle, so a failure in those leaves an
  // existing file untouched. From here on its old content is lost, even if the request fails.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) throw HttpTransportError("cannot write the file " + path);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEFUNCTION, &writeToFile);
  curl_easy_setopt(easy.get(), CURLOPT_WRITEDATA, file);
  long status = 0;
  try {
    status = state_->perform(easy.get(), errorBuffer, [&] {
      // Flushing first keeps buffered bytes of the failed attempt from landing after the
      // truncation. Without the rewind the second attempt would start at the old offset and leave
      // a gap in front.
      std::fflush(file);
      std::rewind(file);
      if (ftruncate(fileno(file), 0) != 0) throw HttpTransportError("cannot write the file " + path);
    });
  } catch (...) {
    std::fclose(file);
    std::remove(path.c_str());
    throw;
  }
  // Closing writes out the last buffered bytes, so a full disk may show only here.
  bool written = std::fclose(file) == 0;
  // The status is tested before the write result: a 404 whose error page could not be stored still
  // returns 404 and does not throw.
  if (status < 200 || status > 299) {
    std::remove(path.c_str());
  } else if (!written) {
    std::remove(path.c_str());
    throw HttpTransportError("cannot write the file " + path);
  }
  return status;
}

}  // namespace marovex::market
