/*
 * Exercises the checked accessors on real generated messages: list elements by index, map values
 * by key and enumeration values by number. Each test pairs a lookup that succeeds with one that
 * must be refused, and two also pin the exact exception text. The tests share no state, since each
 * one builds the messages it needs.
 */
#include "protocol/message_access.h"

#include <optional>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "protocol/coin_service.pb.h"

namespace marovex::protocol {
namespace {

namespace pb = ::marovex::grpc::service::generated;

TEST(MessageAccess, ElementAtThrowsOutsideTheList) {
  pb::GetTimeTravelResponse answer;
  answer.add_signal()->set_isbuy(true);
  answer.add_signal();
  EXPECT_TRUE(elementAt(answer.signal(), 0).isbuy());
  EXPECT_FALSE(elementAt(answer.signal(), 1).isbuy());
  // With two elements, 2 is the first index past the end, and -1 must stay negative instead of
  // wrapping to a large position.
  for (const int index : {2, 3, -1}) {
    SCOPED_TRACE(index);
    EXPECT_THROW(elementAt(answer.signal(), index), std::out_of_range);
  }
  EXPECT_THROW(elementAt(answer.trademetadata(), 0), std::out_of_range);

  pb::Plot plot;
  plot.add_valuelist(1.5f);
  EXPECT_EQ(elementAt(plot.valuelist(), 0), 1.5f);
  try {
    elementAt(plot.valuelist(), 1);
    FAIL() << "no exception";
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "Index 1 out of range for length 1");
  }
}

TEST(MessageAccess, ValueOrThrowNeedsThePresentKey) {
  pb::CreateOnlineResponse answer;
  (*answer.mutable_candlemap())[5].add_candles()->set_close(2.0);
  EXPECT_EQ(valueOrThrow(answer.candlemap(), 5).candles(0).close(), 2.0);
  EXPECT_THROW(valueOrThrow(answer.candlemap(), 15), std::invalid_argument);

  pb::GetTimeTravelRequest request;
  (*request.mutable_config())["len"] = "14";
  // The key type is deduced from both the map and the argument, so a string literal would not
  // compile here.
  EXPECT_EQ(valueOrThrow(request.config(), std::string("len")), "14");
  EXPECT_THROW(valueOrThrow(request.config(), std::string("other")), std::invalid_argument);
}

TEST(MessageAccess, EnumForNumberFindsOnlyDeclaredValues) {
  // OrderStatus jumps from 3 to 5, so a range check would wrongly accept 4; the lookup has to go
  // through the descriptor.
  EXPECT_EQ(enumForNumber<pb::OrderStatus>(4), std::nullopt);
  EXPECT_EQ(enumForNumber<pb::OrderStatus>(5), pb::REJECTED);
  EXPECT_EQ(enumForNumber<pb::OrderStatus>(6), pb::EXPIRED);
  EXPECT_EQ(enumForNumber<pb::OrderType>(4), std::nullopt);
  EXPECT_EQ(enumForNumber<pb::OrderType>(-1), std::nullopt);
  EXPECT_EQ(enumForNumber<pb::OrderType>(2), pb::SL_MARKET);
  EXPECT_EQ(requireEnumForNumber<pb::OrderSide>(1), pb::SELL);
  EXPECT_THROW(requireEnumForNumber<pb::OrderSide>(2), std::invalid_argument);
}

TEST(MessageAccess, UnknownEnumNumberCannotBeRead) {
  EXPECT_EQ(knownEnumNumber(pb::COLUMN), 1);
  try {
    knownEnumNumber(static_cast<pb::PlotStyle>(7));
    FAIL() << "no exception";
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "Can't get the number of an unknown enum value.");
  }
  EXPECT_EQ(enumName(pb::FILLED), "FILLED");
  EXPECT_EQ(enumName(static_cast<pb::OrderStatus>(4)), "UNRECOGNIZED");
}

}  // namespace
}  // namespace marovex::protocol
