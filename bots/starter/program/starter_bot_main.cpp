// marovex-starter-bot: a bot to try the workbench with, serving the strategy service on 127.0.0.1 with the
// entry strategy of entry_strategy.h. Prints "listening on 127.0.0.1:PORT" once it serves, and runs until
// it is interrupted or terminated.
//
//   marovex-starter-bot [--port N] [--every N] [--stop-loss F] [--take-profit F] [--amount F]
//
// --port 8888 (the default) is the address the backtest form proposes; --port 0 takes a free port, and the
// printed line tells which.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "bots/starter/entry_strategy.h"

namespace {

constexpr const char* kUsage =
    "usage: marovex-starter-bot [--port N] [--every N] [--stop-loss F] [--take-profit F] [--amount F]\n"
    "  --port N         where to listen on 127.0.0.1 (default 8888; 0 takes a free port)\n"
    "  --every N        enter every N bars, a buy then a sell (default 10)\n"
    "  --stop-loss F    stop-loss distance from the entry bar's close, as a fraction (default 0.01)\n"
    "  --take-profit F  take-profit distance from the entry bar's close, as a fraction (default 0.02)\n"
    "  --amount F       quantity of each entry, in units of the coin (default 0.01)\n"
    "A backtest's \"Indicator params\" may set every, stopLoss, takeProfit and amount per run.\n";

int usage(const std::string& problem) {
  std::cerr << problem << "\n" << kUsage;
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 8888;
  marovex::bots::EntrySettings settings;
  try {
    for (int i = 1; i < argc; i += 2) {
      const std::string name = argv[i];
      if (name == "--help" || name == "-h") {
        std::cout << kUsage;
        return 0;
      }
      if (i + 1 >= argc) return usage("missing value of " + name);
      const std::string value = argv[i + 1];
      std::size_t used = 0;
      if (name == "--port") port = std::stoi(value, &used);
      else if (name == "--every") settings.every = std::stoi(value, &used);
      else if (name == "--stop-loss") settings.stopLoss = std::stod(value, &used);
      else if (name == "--take-profit") settings.takeProfit = std::stod(value, &used);
      else if (name == "--amount") settings.amount = std::stod(value, &used);
      else return usage("unknown option " + name);
      if (used != value.size()) return usage("not a number: " + value);
    }
  } catch (const std::logic_error&) {
    return usage("not a number");
  }
  if (port < 0 || port > 65535 || settings.every < 1) return usage("out of range");

  // The server's threads inherit this mask, so the signals reach only sigwait below.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  try {
    marovex::testing::TestBot bot(port);
    bot.keepRequests(false);  // a bot that runs for days keeps no copy of what it was sent
    marovex::bots::serveEntryStrategy(bot, settings);
    std::cout << "listening on " << bot.target() << std::endl;
    int received = 0;
    sigwait(&stop, &received);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
