#pragma once
// Channels to a bot. Every channel is plaintext to the target exactly as the user typed it, accepts
// inbound messages of up to 2147483647 bytes and pings the bot after 10 s without traffic, also while
// no call is open. A backtest job's channel also accepts inbound metadata of up to 2147483647 bytes.
// Bots expect an unauthenticated plaintext channel, so a target that is neither loopback nor a unix
// socket is accepted but logged as a warning. Making a channel never contacts the bot; the first call
// does. Channels are thread-safe and serve concurrent calls.

#include <memory>
#include <string>

#include <grpcpp/channel.h>

namespace marovex::protocol {

enum class BotChannelKind {
  BackTest,  // one per backtest job, shared by all its runs
  Live,      // the two channels of a live run
};

std::shared_ptr<::grpc::Channel> createBotChannel(const std::string& target, BotChannelKind kind);

// True for "unix:" and "unix-abstract:" targets and for targets whose every host is loopback
// (localhost, 127.0.0.0/8, ::1), with or without a "dns:", "ipv4:" or "ipv6:" scheme.
bool isLoopbackOrUnixTarget(const std::string& target);

}  // namespace marovex::protocol
