#pragma once
// Who may use the server. The workbench runs beside the user's browser, so no other web site may act on
// it and, while it listens on loopback, no host name but the machine's own may reach it (which defeats DNS
// rebinding). Its own origins are http://localhost:PORT, http://127.0.0.1:PORT and http://[::1]:PORT, and
// http://HOST:PORT when it listens on another named host. Immutable; any thread.

#include <string>
#include <string_view>
#include <vector>

namespace marovex::web {

// True for "localhost", an address in 127.0.0.0/8 and "::1".
bool isLoopbackHost(std::string_view host);

class RequestGuard {
 public:
  RequestGuard(std::string_view listenHost, int port);

  // True when the request's "Origin" header names one of the server's own origins.
  bool isOwnOrigin(std::string_view origin) const;

  // True for the "Sec-Fetch-Site" values a browser gives a request of the server's own pages or one the
  // user typed: "same-origin" and "none". A same-site request may come from another port of this machine.
  static bool isOwnFetchSite(std::string_view fetchSite);

  // True when a request with this "Host" header may be served: any, unless the server listens on
  // loopback; then only localhost, 127.0.0.1 or [::1] with the server's port.
  bool acceptsHost(std::string_view host) const;

 private:
  bool loopback_;
  std::vector<std::string> ownHosts_;   // "localhost:8080", ...
};

}  // namespace marovex::web
