/*
 * Checks how a trade becomes a row of the record: its rounding, time, order ids, payloads and
 * notes. The tests call the static `createTradePointDto` directly, so they need no bot, exchange
 * or record. `tradeOf` supplies the trades, and each test varies the fields it is about.
 */
#include "web/live/online_runnable.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/duration.h"
#include "common/zoned_date_time.h"

namespace marovex::web {
namespace {

using engine::Trade;

constexpr int64_t kBarEnd = 1'700'006'700'000;  // 2023-11-15 00:05 UTC

// The bar lasts five minutes and its prices are all 1, so a row's price can come only from
// `price`.
engine::TradePtr tradeOf(const std::string& status, double price, double pnl, double fee, double amount) {
  auto trade = Trade::TradeBuilder::createTrade()
                   .withStatus(status)
                   .withType("sell")
                   .withPrice(price)
                   .withPnl(pnl)
                   .withFee(fee)
                   .withAmount(amount)
                   .withTradeBar(market::Bar(common::Duration::ofMinutes(5),
                                             common::ZonedDateTime::ofEpochMilliUtc(kBarEnd), 1, 1, 1, 1, 1))
                   .build();
  // All three payloads are set whatever the status, so one missing from a row was left out by the
  // row builder.
  trade->setPayload("order payload");
  trade->setStoplossPayload("stop payload");
  trade->setTakeProfitPayload("profit payload");
  return trade;
}

TEST(OnlineRunnable, ARowWritesPricesAndAmountsWithThePricePrecision) {
  struct Case {
    int32_t precision;
    double price, pnl, fee, amount;
    std::string priceText;
    double pnlRow, feeRow, amountRow;
  };
  // Mostly ties, which go away from zero: 2.5 becomes 3 and -2.5 becomes -3. The double nearest
  // 2.675 lies just below it, so rounding the binary value would give 2.67; "2.68" requires
  // rounding the decimal text.
  const std::vector<Case> cases = {
      {2, 0.125, -1.005, 0.004, 0.0056, "0.13", -1.01, 0.0, 0.01},
      {2, 2.675, 3.0, 0.005, 12.0, "2.68", 3.0, 0.01, 12.0},
      {0, 2.5, -2.5, 0.4, 1.5, "3", -3.0, 0.0, 2.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.priceText);
    // No quantity precision is passed, so the default -1 applies and the amount follows the price
    // precision: 0.0056 at 2 becomes 0.01.
    const TradePointDto row =
        OnlineRunnable::createTradePointDto(*tradeOf("exit", c.price, c.pnl, c.fee, c.amount), c.precision);
    // 300'000 ms is the bar's five minutes: the row carries the bar's start, 00:00 UTC, not its
    // end.
    EXPECT_EQ(row.getTradeTime(), kBarEnd - 300'000);
    EXPECT_EQ(row.getPrice(), c.priceText);
    // Exact comparison of doubles works because the row's number was parsed from decimal text, as
    // the literal here is.
    EXPECT_EQ(row.getPnl(), c.pnlRow);
    EXPECT_EQ(row.getFee(), c.feeRow);
    EXPECT_EQ(row.getAmount(), c.amountRow);
    EXPECT_EQ(row.getType(), "sell");
  }
}

TEST(OnlineRunnable, ARowWritesTheAmountAtTheQuantityPrecision) {
  struct Case {
    int32_t pricePrecision, quantityPrecision;
    double amount, amountRow;
  };
  // The third case shows that 0 is a real precision, unlike -1: 2.5 becomes 3.0 although the price
  // precision is 4.
  const std::vector<Case> cases = {
      {2, 3, 0.004, 0.004},  // at the price precision it would read 0.00
      {2, 3, 0.0125, 0.013},
      {4, 0, 2.5, 3.0},
      {2, -1, 0.004, 0.0},  // no quantity precision: the price precision, as before
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.amount);
    const TradePointDto row = OnlineRunnable::createTradePointDto(*tradeOf("exit", 1, 0.123, 0, c.amount),
                                                                  c.pricePrecision, c.quantityPrecision);
    EXPECT_EQ(row.getAmount(), c.amountRow);
    // The pnl must keep following the price precision whatever the quantity precision: 0.123 is
    // cut to 0.12 at 2 and is unchanged at 4.
    EXPECT_EQ(row.getPnl(), c.pricePrecision == 2 ? 0.12 : 0.123);
  }
}

TEST(OnlineRunnable, ARowNamesTheClientIdsOfItsOrdersAndABacktestRowNone) {
  auto entry = tradeOf("entry", 1, 0, 0, 1);
  entry->setId("mkt-1");
  entry->setStoplossId("sl-2");
  entry->setTakeProfitId("tp-3");
  const TradePointDto row = OnlineRunnable::createTradePointDto(*entry, 2, 3);
  // Goes through JSON and back, so an id that is set on the row but not written or not read fails
  // here.
  const TradePointDto back = TradePointDto::fromJson(row.toJson());
  EXPECT_EQ(back.getOrderId(), "mkt-1");
  EXPECT_EQ(back.getStoplossOrderId(), "sl-2");
  EXPECT_EQ(back.getTakeProfitOrderId(), "tp-3");
  // A row without ids (a backtest's) writes none of their keys.
  const std::string plain = TradePointDto(1, "2.00", "exit", "sell", 0, 0, 1, "").toJson();
  // The search is case-sensitive, so both spellings are needed: a key may begin with the word or
  // hold it further in.
  EXPECT_EQ(plain.find("OrderId"), std::string::npos);
  EXPECT_EQ(plain.find("orderId"), std::string::npos);
}

TEST(OnlineRunnable, ARowCarriesThePayloadsOfItsStatusAndTheNotesOfItsTrade) {
  struct Case {
    std::string status;
    // Optional, because an empty text and an absent payload are different results: the cases below
    // expect "", the entry after them `nullopt`.
    std::optional<std::string> order, stopLoss, takeProfit;
  };
  const std::vector<Case> cases = {
      {"entry", "order payload", "stop payload", "profit payload"},
      {"exit", "order payload", "", ""},
      {"wait_fill", "", "", ""},
      {"Entry", "", "", ""},  // compared by exact text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.status);
    const TradePointDto row = OnlineRunnable::createTradePointDto(*tradeOf(c.status, 1, 0, 0, 1), 2);
    EXPECT_EQ(row.getStatus(), c.status);
    EXPECT_EQ(row.getOrderPayload(), c.order);
    EXPECT_EQ(row.getStoplossOrderPayload(), c.stopLoss);
    EXPECT_EQ(row.getTakeProfitOrderPayload(), c.takeProfit);
    // These trades have no notes, so the log is an empty text.
    EXPECT_EQ(row.getLog(), "");
  }
  // An entry without protective payloads leaves them absent; the notes are name=value in order.
  auto entry = tradeOf("entry", 1, 0, 0, 1);
  entry->setStoplossPayload(std::nullopt);
  entry->setTakeProfitPayload(std::nullopt);
  // The second value itself holds an equals sign, which the log carries over unescaped.
  entry->getMisc()->put("symbol", "BTCUSDT");
  entry->getMisc()->put("tradeLog", "a=b");
  const TradePointDto row = OnlineRunnable::createTradePointDto(*entry, 2);
  EXPECT_EQ(row.getStoplossOrderPayload(), std::nullopt);
  EXPECT_EQ(row.getTakeProfitOrderPayload(), std::nullopt);
  EXPECT_EQ(row.getLog(), "symbol=BTCUSDT,tradeLog=a=b");
}

}  // namespace
}  // namespace marovex::web
