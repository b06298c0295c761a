/*
 * Builds the list of the server's own host names once, in the constructor, and answers later
 * questions by comparing text with it. An origin is first cut down to the part after its scheme, a
 * Host header is compared as it came, and either must equal a whole entry, letter case aside. Host
 * names are checked only when the listen host is loopback, origins in every case.
 */
#include "web/server/request_guard.h"

#include <arpa/inet.h>

#include <algorithm>
#include <utility>

#include "common/text.h"

namespace marovex::web {

namespace {

bool isIpv6(std::string_view host) {
  in6_addr address{};
  return ::inet_pton(AF_INET6, std::string(host).c_str(), &address) == 1;
}

}  // namespace

bool isLoopbackHost(std::string_view host) {
  if (common::equalsIgnoringCase(host, "localhost")) return true;
  const std::string text(host);
  in_addr v4{};
  if (::inet_pton(AF_INET, text.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

RequestGuard::RequestGuard(std::string_view listenHost, int port) : loopback_(isLoopbackHost(listenHost)) {
  std::vector<std::string> names = {"localhost", "127.0.0.1", "[::1]"};
  const bool anyAddress = listenHost == "0.0.0.0" || listenHost == "::" || listenHost.empty();
  if (!loopback_ && !anyAddress) {
    // Appended piece by piece: "[" + text makes g++ 12 -O3 warn falsely (-Wrestrict).
    const bool bracketed = isIpv6(listenHost);
    // Brackets keep an IPv6 address's colons apart from the port's: "::2" on port 8080 is stored
    // as "[::2]:8080".
    std::string name = bracketed ? "[" : "";
    name += listenHost;
    if (bracketed) name += ']';
    names.push_back(std::move(name));
  }
  for (const std::string& name : names) {
    ownHosts_.push_back(name + ":" + std::to_string(port));
    // Clients leave out the scheme's own port.
    if (port == 80) ownHosts_.push_back(name);
  }
}

bool RequestGuard::isOwnOrigin(std::string_view origin) const {
  constexpr std::string_view scheme = "http://";
  if (origin.size() <= scheme.size() || !common::equalsIgnoringCase(origin.substr(0, scheme.size()), scheme)) return false;
  const std::string_view host = origin.substr(scheme.size());
  return std::any_of(ownHosts_.begin(), ownHosts_.end(), [&](const std::string& own) { return common::equalsIgnoringCase(host, own); });
}

bool RequestGuard::isOwnFetchSite(std::string_view fetchSite) {
  return fetchSite == "same-origin" || fetchSite == "none";
}

bool RequestGuard::acceptsHost(std::string_view host) const {
  if (!loopback_) return true;
  return std::any_of(ownHosts_.begin(), ownHosts_.end(), [&](const std::string& own) { return common::equalsIgnoringCase(host, own); });
}

}  // namespace marovex::web
