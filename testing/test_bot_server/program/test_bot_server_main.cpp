// marovex-test-bot: a bot for end-to-end runs of the workbench, serving the strategy service on
// 127.0.0.1 with the entry strategy of entry_strategy.h. Prints "listening on 127.0.0.1:PORT" once it
// serves, and runs until it is interrupted or terminated.
//
//   marovex-test-bot [--port N] [--every N] [--stop-loss F] [--take-profit F] [--amount F]
//
// --port 0 (the default) takes a free port; the printed line tells which.

#include <csignal>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

#include "testing/test_bot_server/entry_strategy.h"

namespace {

int usage(const std::string& problem) {
  std::cerr << problem << "\nusage: marovex-test-bot [--port N] [--every N] [--stop-loss F] [--take-profit F] "
               "[--amount F]\n";
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 0;
  marovex::testing::EntrySettings settings;
  try {
    for (int i = 1; i < argc; i += 2) {
      const std::string name = argv[i];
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
    marovex::testing::serveEntryStrategy(bot, settings);
    std::cout << "listening on " << bot.target() << std::endl;
    int received = 0;
    sigwait(&stop, &received);
  } catch (const std::exception& e) {
    std::cerr << e.what() << "\n";
    return 1;
  }
  return 0;
}
