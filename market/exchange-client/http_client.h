#pragma once
// The process-wide HTTP client over libcurl. One instance, made on first use and kept for the life of the
// process; every call runs on the caller's thread and blocks it. Safe for any number of threads at once:
// each call uses its own easy handle, and all of them share one connection cache (at most 5 idle
// connections, each kept at most 5 minutes), DNS cache and TLS sessions through a curl share handle.
// Only http and https are spoken; TLS certificates and host names are verified. A connection that cannot
// be made is tried once more before the call fails.

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace marovex::market {

// The request could not be made or the answer not read: no connection, name resolution, a time limit,
// a broken transfer, a file that cannot be written. The message is libcurl's description of the failure.
class HttpTransportError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A URL that is not an absolute http or https URL; raised before anything is sent.
class HttpUrlError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// Time limits of one call. A zero duration means no limit.
struct HttpTimeouts {
  std::chrono::milliseconds connect{10000};  // to establish the connection (TLS included)
  std::chrono::milliseconds stall{10000};    // longest time without a byte moving either way (read/write)
  std::chrono::milliseconds total{0};        // the whole call
};

struct HttpHeader {
  std::string name;
  std::string value;
};

struct HttpResponse {
  long status = 0;                  // the final HTTP status
  std::optional<std::string> body;  // absent for HEAD
};

class HttpClient {
 public:
  static HttpClient& shared();

  // Throws HttpUrlError unless `url` is an absolute http/https URL.
  static void checkUrl(const std::string& url);

  // GET; the headers are sent in the order given. Redirects are followed when asked.
  HttpResponse get(const std::string& url, const std::vector<HttpHeader>& headers = {},
                   const HttpTimeouts& timeouts = {}, bool followRedirects = true);

  // HEAD; returns the status. The body is not read; redirects are not followed unless asked.
  long head(const std::string& url, const HttpTimeouts& timeouts = {}, bool followRedirects = false);

  // GET whose body is written to the file `path` (created or truncated; its folder must exist). Returns
  // the status. When the status is not 2xx the file is removed, so a file left behind is a whole answer.
  // A failed transfer removes the file too and throws HttpTransportError.
  long download(const std::string& url, const std::string& path, const HttpTimeouts& timeouts = {},
                bool followRedirects = true);

  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

 private:
  HttpClient();
  ~HttpClient();
  struct State;
  State* state_;
};

}  // namespace marovex::market
