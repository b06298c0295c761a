// The StreamCandle call against a real gRPC bot on loopback.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "protocol/bot_channel.h"
#include "protocol/bot_client.h"
#include "testing/test_bot/test_bot.h"

namespace marovex::protocol {
namespace {

using marovex::testing::RawBytes;
using marovex::testing::StreamItem;
using marovex::testing::StreamScript;
using marovex::testing::TestBot;
using namespace std::chrono_literals;

// Bounds waits that normally end at once; a test that reaches it has failed.
constexpr auto kWait = 30s;

// The start time serves as the item's identity: the observer records it, and the tests compare the
// recorded list with the one sent.
pb::StreamCandleResponse item(std::int64_t startTime) {
  pb::StreamCandleResponse response;
  response.mutable_candle()->set_starttime(startTime);
  response.mutable_candle()->set_symbol("BTCUSDT");
  return response;
}

// Start times count up from zero, so `items(3)` is expected back as 0, 1, 2.
std::vector<StreamItem> items(int count) {
  std::vector<StreamItem> out;
  for (int i = 0; i < count; ++i) {
    out.emplace_back(item(i));
  }
  return out;
}

// Records what the stream delivers; `action` runs inside onNext.
class RecordingObserver : public CandleStreamObserver {
 public:
  // Set this and `throwOnEnd` before the stream starts: the stream's thread reads them without the
  // lock.
  std::function<void(const pb::StreamCandleResponse&)> action;
  bool throwOnEnd = false;

  // The item is recorded before `action` runs, so an item whose action throws still counts as
  // delivered.
  void onNext(const pb::StreamCandleResponse& response) override {
    // `fetch_add` returns the count before the increment, so anything but 0 means that another
    // `onNext` has not returned yet. The flag is never reset, which keeps a single overlap visible
    // at the end.
    if (inside_.fetch_add(1) != 0) {
      overlapped_ = true;
    }
    if (std::this_thread::get_id() == starter_) {
      onStarterThread_ = true;
    }
    {
      std::lock_guard lock(mutex_);
      startTimes_.push_back(response.candle().starttime());
    }
    changed_.notify_all();
    // Lowers the count on every way out, including an `action` that throws; a plain decrement at
    // the end would be skipped then.
    struct Leave {
      std::atomic<int>& inside;
      ~Leave() { inside.fetch_sub(1); }
    } leave{inside_};
    if (action) {
      action(response);
    }
  }
  void onError(const StatusError& error) override {
    {
      // Recorded before the throw below, so the end can be checked even when the observer fails on
      // it.
      std::lock_guard lock(mutex_);
      errors_.push_back(error);
    }
    changed_.notify_all();
    if (throwOnEnd) {
      throw std::runtime_error("observer fails on the end too");
    }
  }
  void onCompleted() override {
    {
      std::lock_guard lock(mutex_);
      ++completions_;
    }
    changed_.notify_all();
    if (throwOnEnd) {
      throw std::runtime_error("observer fails on the end too");
    }
  }

  // Waits for at least `count` items since the observer was made, not for new ones; false when the
  // time runs out.
  bool waitForItems(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, kWait, [&] { return startTimes_.size() >= count; });
  }
  // Returns a copy taken under the lock, because the stream's thread may still be appending.
  std::vector<std::int64_t> startTimes() const {
    std::lock_guard lock(mutex_);
    return startTimes_;
  }
  std::vector<StatusError> errors() const {
    std::lock_guard lock(mutex_);
    return errors_;
  }
  int completions() const {
    std::lock_guard lock(mutex_);
    return completions_;
  }
  bool overlapped() const { return overlapped_; }
  bool onStarterThread() const { return onStarterThread_; }

 private:
  // Taken where the observer is constructed, which is the test's thread, the same one that starts
  // the stream.
  const std::thread::id starter_ = std::this_thread::get_id();
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::int64_t> startTimes_;
  std::vector<StatusError> errors_;
  int completions_ = 0;
  std::atomic<int> inside_{0};
  std::atomic<bool> overlapped_{false};
  std::atomic<bool> onStarterThread_{false};
};

// The stream read on a thread of its own, behind the handle of a started stream.
class ReadStream final : public CandleStream {
 public:
  // The thread starts in the initializer of `reader_`, the last member, so the mutex, the
  // condition and the flag it uses already exist. The request and the observer are copied into the
  // thread, but the client is held by reference and must outlive this object. `done_` is set only
  // after `readCandleStream` has returned, hence after the observer has been told the end.
  ReadStream(const BotClient& client, const pb::StreamCandleRequest& request,
             std::shared_ptr<CandleStreamObserver> observer)
      : reader_([this, &client, request, observer](std::stop_token stop) {
          client.readCandleStream(request, *observer, stop);
          {
            std::lock_guard lock(mutex_);
            done_ = true;
          }
          changed_.notify_all();
        }) {}

  // The stop request reaches `readCandleStream` through its token and cancels the call there, even
  // while the thread is waiting for an item.
  void cancel() override { reader_.request_stop(); }
  bool waitUntilDone(std::chrono::milliseconds timeout) const override {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [this] { return done_; });
  }

 private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool done_ = false;
  std::jthread reader_;  // last: stopped and joined first
};

enum class StreamForm { Started, Read };

// Every behaviour holds for both forms of the stream.
class CandleStreamTest : public ::testing::TestWithParam<StreamForm> {
 protected:
  // Hides the form behind the same handle, so a test body does not know which one it runs. The
  // caller has to keep the handle: dropping that of a read stream stops its thread and joins it.
  std::shared_ptr<CandleStream> start(const pb::StreamCandleRequest& request) {
    if (GetParam() == StreamForm::Started) {
      return client.streamCandle(request, observer);
    }
    return std::make_shared<ReadStream>(client, request, observer);
  }

  // Starts the stream and waits for its end.
  void runStream() {
    pb::StreamCandleRequest request;
    request.set_onlineid("r1");
    stream = start(request);
    // A failure here leaves only `runStream`; the calling test continues with its own checks.
    ASSERT_TRUE(stream->waitUntilDone(kWait));
    // Nothing of the call is left to gRPC's threads: the holder lets go of it, and of the channel, itself.
    EXPECT_EQ(stream.use_count(), 1);
  }

  // Requires exactly the given items, then one CANCELLED error and no completion. The count of
  // errors is asserted first because the next line indexes the list.
  void expectCancelledAfter(const std::vector<std::int64_t>& delivered) {
    EXPECT_EQ(observer->startTimes(), delivered);
    ASSERT_EQ(observer->errors().size(), 1u);
    EXPECT_EQ(observer->errors()[0].code(), ::grpc::StatusCode::CANCELLED);
    EXPECT_EQ(observer->completions(), 0);
  }

  TestBot bot;
  BotClient client{createBotChannel(bot.target(), BotChannelKind::Live)};
  std::shared_ptr<RecordingObserver> observer = std::make_shared<RecordingObserver>();
  // Declared last and so destroyed first: a read stream's thread uses `client` by reference and
  // has to be joined before the client and the bot go.
  std::shared_ptr<CandleStream> stream;
};

TEST_P(CandleStreamTest, NormalEndDeliversEveryItemThenCompletes) {
  bot.streamCandles(StreamScript{items(3)});
  runStream();
  EXPECT_EQ(observer->startTimes(), (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_TRUE(observer->errors().empty());
  EXPECT_EQ(observer->completions(), 1);
  ASSERT_EQ(bot.requests<pb::StreamCandleRequest>().size(), 1u);
  EXPECT_EQ(bot.requests<pb::StreamCandleRequest>()[0].onlineid(), "r1");
}

// Items sent ahead of a failing status are still delivered, and the error comes after them.
TEST_P(CandleStreamTest, ErrorEndDeliversTheBotsStatus) {
  bot.streamCandles(StreamScript{
      items(2), ::grpc::Status(::grpc::StatusCode::UNAVAILABLE, "exchange down", "details")});
  runStream();
  EXPECT_EQ(observer->startTimes(), (std::vector<std::int64_t>{0, 1}));
  const auto errors = observer->errors();  // a copy: the trailers below are read from it
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].code(), ::grpc::StatusCode::UNAVAILABLE);
  EXPECT_STREQ(errors[0].what(), "UNAVAILABLE: exchange down");
  const auto& trailers = errors[0].trailers();
  const auto details = trailers.find("grpc-status-details-bin");
  ASSERT_NE(details, trailers.end());
  EXPECT_EQ(details->second, "details");
  EXPECT_EQ(observer->completions(), 0);
}

TEST_P(CandleStreamTest, UndecodableItemEndsTheStreamCancelled) {
  struct Case {
    const char* name;
    std::vector<StreamItem> script;
    std::vector<std::int64_t> delivered;
  };
  const RawBytes truncated{std::string("\x0A\x05\x08", 3)};
  const RawBytes invalidUtf8{std::string("\x22\x01\xFF", 3)};
  // What follows a bad item must not arrive: item 0, a bad one, item 2 delivers only 0. With the
  // bad item last, the stream must still end in an error, although the bot itself reports no
  // failure.
  const std::vector<Case> cases = {
      {"truncated item in the middle", {item(0), truncated, item(2)}, {0}},
      {"invalid UTF-8 item in the middle", {item(0), invalidUtf8, item(2)}, {0}},
      {"truncated item at the end", {item(0), item(1), truncated}, {0, 1}},
      {"invalid UTF-8 item first", {invalidUtf8, item(1)}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new observer for each case, since its records only grow and the errors of earlier cases
    // would be counted again.
    observer = std::make_shared<RecordingObserver>();
    bot.streamCandles(StreamScript{c.script});
    runStream();
    expectCancelledAfter(c.delivered);
  }
}

TEST_P(CandleStreamTest, ThrowingObserverEndsTheStreamCancelled) {
  observer->action = [](const pb::StreamCandleResponse&) { throw std::runtime_error("no bar"); };
  observer->throwOnEnd = true;  // and nothing it throws on the end escapes either
  bot.streamCandles(StreamScript{items(5)});
  runStream();
  // Item 0 was recorded before its action threw; the other four must not be handed over.
  expectCancelledAfter({0});
  // The thrown text is carried into the error, so the cause of the cancel can be read from it.
  EXPECT_NE(std::string(observer->errors()[0].what()).find("no bar"), std::string::npos);
}

TEST_P(CandleStreamTest, ItemsArriveOneAtATimeInOrderOffTheStartingThread) {
  constexpr int kItems = 300;
  // Yielding inside the callback gives other threads a chance to run, so that a second `onNext`
  // made at the same time would be noticed.
  observer->action = [](const pb::StreamCandleResponse&) { std::this_thread::yield(); };
  bot.streamCandles(StreamScript{items(kItems)});
  runStream();
  std::vector<std::int64_t> expected;
  for (int i = 0; i < kItems; ++i) {
    expected.push_back(i);
  }
  EXPECT_EQ(observer->startTimes(), expected);
  EXPECT_FALSE(observer->overlapped());
  // A started stream calls the observer on gRPC's threads and a read one on the thread of
  // `ReadStream`, so the test's thread is ruled out for both.
  EXPECT_FALSE(observer->onStarterThread());
  EXPECT_EQ(observer->completions(), 1);
}

TEST_P(CandleStreamTest, ObserverMayMakeBlockingCalls) {
  pb::GetSignalResponse signal;
  signal.mutable_signal()->set_isbuy(true);
  bot.answer<pb::GetSignalRequest>(signal);
  // A second channel to the same bot, so that calls from the callback are tried on the stream's
  // own channel and on another.
  const BotClient second(createBotChannel(bot.target(), BotChannelKind::Live));
  // Written on the stream's thread without a lock; it is read only after `runStream` has waited
  // for the end.
  std::vector<bool> answers;
  observer->action = [&](const pb::StreamCandleResponse& response) {
    pb::GetSignalRequest request;
    request.set_idx(static_cast<int>(response.candle().starttime()));
    answers.push_back(client.getSignal(request).signal().isbuy());
    answers.push_back(second.getSignal(request).signal().isbuy());
    // This method has no scripted answer, so an empty response comes back. Had the call thrown,
    // `onNext` would fail and the stream would be cancelled.
    client.cancelOrder(pb::CancelOrderRequest());
  };
  bot.streamCandles(StreamScript{items(4)});
  runStream();
  EXPECT_EQ(observer->completions(), 1);
  EXPECT_EQ(answers, std::vector<bool>(8, true));
  const auto requests = bot.requests<pb::GetSignalRequest>();
  ASSERT_EQ(requests.size(), 8u);
  // Each item makes two blocking calls before the next item is taken, so the recorded indices run
  // 0, 0, 1, 1, 2, 2, 3, 3 and position 6 belongs to item 3.
  EXPECT_EQ(requests[6].idx(), 3);
}

TEST_P(CandleStreamTest, OpenStreamTakesPushedItemsUntilCancelled) {
  bot.streamCandles(StreamScript{items(1), ::grpc::Status::OK, /*holdOpen=*/true});
  stream = start(pb::StreamCandleRequest());
  // The first item proves that the stream is open at the bot, so the push that follows has a
  // stream to go to.
  ASSERT_TRUE(observer->waitForItems(1));
  ASSERT_EQ(bot.openStreamCount(), 1u);
  bot.pushToOpenStreams({item(7)});
  ASSERT_TRUE(observer->waitForItems(2));
  // A zero timeout only polls: the stream must still be running after both items, since nothing
  // has ended it.
  EXPECT_FALSE(stream->waitUntilDone(0ms));
  stream->cancel();
  ASSERT_TRUE(stream->waitUntilDone(kWait));
  expectCancelledAfter({0, 7});
}

TEST_P(CandleStreamTest, OpenStreamEndsWhenTheBotFinishesIt) {
  bot.streamCandles(StreamScript{{}, ::grpc::Status::OK, /*holdOpen=*/true});
  stream = start(pb::StreamCandleRequest());
  // The script sends no item to wait for, so the arrival of the request shows that the stream has
  // begun.
  ASSERT_TRUE(bot.waitForRequests<pb::StreamCandleRequest>(1, kWait));
  bot.pushToOpenStreams({item(1), item(2)});
  // The finish comes right behind the two pushed items, which must both be delivered before the
  // completion.
  bot.finishHeldCalls(::grpc::Status::OK);
  ASSERT_TRUE(stream->waitUntilDone(kWait));
  EXPECT_EQ(observer->startTimes(), (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(observer->completions(), 1);
}

// Runs every test of the suite once per form and names the runs after the form instead of by
// index.
INSTANTIATE_TEST_SUITE_P(BothForms, CandleStreamTest,
                         ::testing::Values(StreamForm::Started, StreamForm::Read),
                         [](const ::testing::TestParamInfo<StreamForm>& info) {
                           return info.param == StreamForm::Started ? "Started" : "Read";
                         });

}  // namespace
}  // namespace marovex::protocol
