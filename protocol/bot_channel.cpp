/*
 * Decides from the text of a target, without looking up a name, whether a bot is on the loopback
 * or a unix socket, and builds the gRPC channel to it. The check strips the scheme, cuts each
 * address down to its host and tests that as a name or literal address. Its result only decides
 * whether createBotChannel logs a warning; the channel is made either way.
 */
#include "protocol/bot_channel.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <string_view>

#include <grpc/grpc.h>
#include <grpcpp/create_channel.h>
#include <grpcpp/security/credentials.h>
#include <grpcpp/support/channel_arguments.h>

#include "common/logging.h"

namespace marovex::protocol {

namespace {

constexpr int kMaxInbound = std::numeric_limits<int>::max();
constexpr int kKeepAliveMs = 10'000;

bool startsWith(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

bool isLoopbackHost(std::string_view host) {
  std::string lower(host);
  // The lambda takes unsigned char because std::tolower is undefined for negative values, which a
  // non-ASCII char can have.
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "localhost" || lower.ends_with(".localhost")) {
    return true;
  }
  in_addr v4{};
  if (inet_pton(AF_INET, lower.c_str(), &v4) == 1) {
    return (ntohl(v4.s_addr) >> 24) == 127;
  }
  in6_addr v6{};
  if (inet_pton(AF_INET6, lower.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) {
      return true;
    }
    return IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127;
  }
  return false;
}

// "host:port", "[v6]:port", "host" or a bare IPv6 literal.
std::string_view hostOf(std::string_view address) {
  if (startsWith(address, "[")) {
    const auto close = address.find(']');
    return close == std::string_view::npos ? address : address.substr(1, close - 1);
  }
  // More than one colon without brackets means a bare IPv6 literal such as ::1, so there is no
  // port to cut off.
  if (std::count(address.begin(), address.end(), ':') > 1) {
    return address;
  }
  return address.substr(0, address.find(':'));
}

bool allLoopback(std::string_view addresses) {
  while (true) {
    const auto comma = addresses.find(',');
    // Without a comma, npos as the length takes the whole remainder, so the last address needs no
    // special case.
    if (!isLoopbackHost(hostOf(addresses.substr(0, comma)))) {
      return false;
    }
    if (comma == std::string_view::npos) {
      return true;
    }
    addresses.remove_prefix(comma + 1);
  }
}

}  // namespace

bool isLoopbackOrUnixTarget(const std::string& target) {
  std::string_view rest(target);
  if (startsWith(rest, "unix:") || startsWith(rest, "unix-abstract:")) {
    return true;
  }
  if (startsWith(rest, "ipv4:") || startsWith(rest, "ipv6:")) {
    return allLoopback(rest.substr(5));
  }
  if (startsWith(rest, "dns:")) {
    rest.remove_prefix(4);
    if (startsWith(rest, "//")) {  // dns://authority/host:port
      const auto slash = rest.find('/', 2);
      rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    }
  }
  return !rest.empty() && isLoopbackHost(hostOf(rest));
}

std::shared_ptr<::grpc::Channel> createBotChannel(const std::string& target, BotChannelKind kind) {
  if (!isLoopbackOrUnixTarget(target)) {
    common::getLogger("marovex.protocol.BotChannel")
        ->warn("Bot target {} is neither loopback nor a unix socket: its channel is plaintext and "
               "unauthenticated",
               target);
  }
  ::grpc::ChannelArguments args;
  args.SetMaxReceiveMessageSize(kMaxInbound);
  args.SetInt(GRPC_ARG_KEEPALIVE_TIME_MS, kKeepAliveMs);
  args.SetInt(GRPC_ARG_KEEPALIVE_PERMIT_WITHOUT_CALLS, 1);
  // Keep pinging an idle connection instead of stopping after two pings, so a dead bot is noticed.
  args.SetInt(GRPC_ARG_HTTP2_MAX_PINGS_WITHOUT_DATA, 0);
  if (kind == BotChannelKind::BackTest) {
    args.SetInt(GRPC_ARG_MAX_METADATA_SIZE, kMaxInbound);
  }
  return ::grpc::CreateCustomChannel(target, ::grpc::InsecureChannelCredentials(), args);
}

}  // namespace marovex::protocol
