// Byte-exact encodings and decodings of the strategy-service messages, as a bot sees them.

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <google/protobuf/unknown_field_set.h>
#include <google/protobuf/util/message_differencer.h>
#include <gtest/gtest.h>

#include "protocol/coin_service.pb.h"
#include "protocol/message_access.h"

namespace marovex::protocol {
namespace {

namespace pb = ::marovex::grpc::service::generated;
using google::protobuf::util::MessageDifferencer;

// Turns text such as "0A 01 61" into three raw bytes. Spaces are skipped wherever they stand
// between pairs, so long literals can be joined; the digits of one byte must stay together.
std::string bytes(const std::string& hex) {
  std::string out;
  for (std::size_t i = 0; i < hex.size();) {
    if (hex[i] == ' ') {
      ++i;
      continue;
    }
    // The parsed pair is 0 to 255; the cast keeps its bit pattern, so "FF" becomes the byte FF
    // even where char is signed.
    out.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    i += 2;
  }
  return out;
}

// The inverse of bytes for single-spaced upper-case text, which is the form the expected strings
// must use to compare equal.
std::string hex(const std::string& data) {
  std::string out;
  // Reading each byte as unsigned char makes fmt print a number from 00 to FF.
  for (const unsigned char c : data) {
    out += fmt::format("{}{:02X}", out.empty() ? "" : " ", c);
  }
  return out;
}

template <class Message>
Message decode(const std::string& hexText) {
  Message message;
  // The non-fatal form is required because gtest's ASSERT macros work only in functions returning
  // void. After a failure the caller still gets a message, possibly partly filled, and its own
  // checks run too.
  EXPECT_TRUE(message.ParseFromString(bytes(hexText))) << hexText;
  return message;
}

// The encoder is a callable, so one table can hold cases for different message types; each builds
// its message and returns the serialized bytes.
struct EncodeCase {
  const char* name;
  std::function<std::string()> encode;
  const char* expected;
};

// Map fields hold at most one entry in these cases, because protobuf does not fix the order in
// which map entries are written.
TEST(WireEncoding, WritesTheBytesABotExpects) {
  const std::vector<EncodeCase> cases = {
      {"every field at its default",
       [] { return pb::CreateOnlineRunRequest().SerializeAsString(); }, ""},
      {"empty main series is still sent",
       [] {
         pb::CreateBackTestRequest r;
         // Asking for the mutable sub-message makes it present, so tag 0A and length 00 are
         // written although nothing is inside.
         r.mutable_candles();
         return r.SerializeAsString();
       },
       "0A 00"},
      {"orderId before symbol whatever the declaration order",
       [] {
         pb::GetOrderStatusRequest r;
         // Setters are called in the opposite order on purpose: the output follows field numbers,
         // so orderId (1) precedes symbol (2).
         r.set_symbol("b");
         r.set_orderid("a");
         return r.SerializeAsString();
       },
       "0A 01 61 12 01 62"},
      {"pricePrecision -1 takes ten bytes",
       [] {
         pb::CreateBackTestRequest r;
         // A negative value is sign-extended to 64 bits before encoding. At seven bits a byte that
         // takes nine bytes of FF and a final 01, after tag 28 (field 5, varint).
         r.set_priceprecision(-1);
         return r.SerializeAsString();
       },
       "28 FF FF FF FF FF FF FF FF FF 01"},
      {"intervals packed",
       [] {
         pb::CreateOnlineRunRequest r;
         // A packed list is one length-delimited field: tag 1A is 3 * 8 + 2, then length 2, then
         // 0F (15) and 3C (60) without tags of their own.
         r.add_otherintervals(15);
         r.add_otherintervals(60);
         return r.SerializeAsString();
       },
       "1A 02 0F 3C"},
      {"mainInterval, otherIntervals and one config entry",
       [] {
         pb::CreateOnlineRunRequest r;
         r.set_maininterval(5);
         // 240 needs two varint bytes: the low seven bits, 70, with the continuation bit give F0,
         // and the remaining 1 gives 01. The config entry is field 14, tag 72, and its nine bytes
         // hold the key as field 1 and the value as field 2.
         r.add_otherintervals(240);
         (*r.mutable_config())["len"] = "14";
         return r.SerializeAsString();
       },
       "10 05 1A 02 F0 01 72 09 0A 03 6C 65 6E 12 02 31 34"},
      {"btcDomIntervals field 15 after field 14",
       [] {
         pb::CreateOnlineRunRequest r;
         for (const int minutes : {5, 240}) {
           // Filled first but written last: field 15 (tag 7A) follows the config map, which is
           // field 14.
           r.add_btcdomintervals(minutes);
           r.add_otherintervals(minutes);
         }
         (*r.mutable_config())["len"] = "14";
         return r.SerializeAsString();
       },
       "1A 03 05 F0 01 72 09 0A 03 6C 65 6E 12 02 31 34 7A 03 05 F0 01"},
      {"map entry with key 0 and empty Candles",
       [] {
         // Indexing the map inserts the key with a default value. Map entries write key and value
         // even when both are defaults, hence 08 00 and 12 00 inside an entry of length 4.
         pb::CreateBackTestRequest r;
         (*r.mutable_candlemap())[0];
         return r.SerializeAsString();
       },
       "12 04 08 00 12 00"},
      {"initBalance 0.0 is not sent",
       [] {
         pb::CreateBackTestRequest r;
         // A plain proto3 scalar does not record that it was set, so an explicit zero looks the
         // same as an untouched field.
         r.set_initbalance(0.0);
         return r.SerializeAsString();
       },
       ""},
      {"initBalance -0.0 is sent",
       [] {
         pb::CreateBackTestRequest r;
         // -0.0 equals 0.0 in a comparison, but the encoder looks at the bits. The sign bit is
         // set, and in little-endian order it ends up as 80 in the last byte.
         r.set_initbalance(-0.0);
         return r.SerializeAsString();
       },
       "59 00 00 00 00 00 00 00 80"},
      {"signal time and two flags",
       [] {
         pb::Signal s;
         // 300 is 2 * 128 + 44, so the first byte is 2C with the continuation bit, AC, and the
         // second is 02.
         s.set_time(300);
         s.set_isbuy(true);
         s.set_isclosesell(true);
         return s.SerializeAsString();
       },
       "08 AC 02 10 01 28 01"},
      {"trade metadata with all six fields",
       [] {
         pb::TradeMetadata t;
         // Doubles take eight little-endian bytes: 101.5 is 4059600000000000 in hexadecimal and so
         // appears as 00 00 00 00 00 60 59 40.
         t.set_price(101.5);
         t.set_amount(0.25);
         t.set_takeprofitprice(110);
         t.set_takestoplossprice(95);
         t.set_tradelog("abc");
         t.set_waitingminutes(30);
         return t.SerializeAsString();
       },
       "09 00 00 00 00 00 60 59 40 11 00 00 00 00 00 00 D0 3F 19 00 00 00 00 00 80 5B 40 "
       "21 00 00 00 00 00 C0 57 40 2A 03 61 62 63 30 1E"},
      {"waitingMinutes -1",
       [] {
         pb::TradeMetadata t;
         t.set_waitingminutes(-1);
         return t.SerializeAsString();
       },
       "30 FF FF FF FF FF FF FF FF FF 01"},
      {"price -0.0",
       [] {
         pb::TradeMetadata t;
         t.set_price(-0.0);
         return t.SerializeAsString();
       },
       "09 00 00 00 00 00 00 00 80"},
      {"plot with every field",
       [] {
         pb::Plot p;
         p.set_name("ema");
         p.set_color("#ff0000");
         p.set_style(pb::COLUMN);
         p.set_priceprecision(2);
         // Floats are packed as four bytes each, so two values give length 08; 1.5 is 3FC00000,
         // written 00 00 C0 3F.
         p.add_valuelist(1.5f);
         p.add_valuelist(2.0f);
         return p.SerializeAsString();
       },
       "0A 03 65 6D 61 12 07 23 66 66 30 30 30 30 18 01 20 02 2A 08 00 00 C0 3F 00 00 00 40"},
      {"plot without values writes no empty run",
       [] {
         pb::Plot p;
         // Unlike a sub-message, a repeated field has no presence: touching the empty list adds
         // nothing to the output.
         p.mutable_valuelist();
         return p.SerializeAsString();
       },
       ""},
      {"plot values -0.0 and 0.0",
       [] {
         pb::Plot p;
         p.add_valuelist(-0.0f);
         // Zeros inside a list are written, since dropping one would shift the values after it.
         // Only singular fields omit zero.
         p.add_valuelist(0.0f);
         return p.SerializeAsString();
       },
       "2A 08 00 00 00 80 00 00 00 00"},
      {"plot pricePrecision -1",
       [] {
         pb::Plot p;
         p.set_priceprecision(-1);
         return p.SerializeAsString();
       },
       "20 FF FF FF FF FF FF FF FF FF 01"},
      {"undeclared plot style is written unchanged",
       [] {
         pb::Plot p;
         // Proto3 enumerations are open, so the field stores 7 and the encoder sends it without
         // checking the schema.
         p.set_style(static_cast<pb::PlotStyle>(7));
         return p.SerializeAsString();
       },
       "18 07"},
      {"time-travel request with one config entry",
       [] {
         pb::GetTimeTravelRequest r;
         r.set_backtestid("b1");
         (*r.mutable_config())["len"] = "14";
         return r.SerializeAsString();
       },
       "0A 02 62 31 12 09 0A 03 6C 65 6E 12 02 31 34"},
      {"config entry with an empty value keeps both fields",
       [] {
         pb::GetTimeTravelRequest r;
         (*r.mutable_config())["len"] = "";
         return r.SerializeAsString();
       },
       "12 07 0A 03 6C 65 6E 12 00"},
      {"time-travel answer for two bars",
       [] {
         pb::GetTimeTravelResponse r;
         r.add_signal()->set_isbuy(true);
         // An empty element still costs a tag and a zero length, so the second bar keeps its place
         // in both lists.
         r.add_signal();
         r.add_trademetadata();
         r.add_trademetadata();
         return r.SerializeAsString();
       },
       "0A 02 10 01 0A 00 12 00 12 00"},
      {"market buy sends neither side nor type",
       [] {
         pb::CreateOrderRequest r;
         r.set_symbol("BTCUSDT");
         // BUY and MARKET are both number 0 and therefore vanish from the output: after the symbol
         // comes tag 2A, the price. The reader gets them back as defaults.
         r.set_side(pb::BUY);
         r.set_type(pb::MARKET);
         r.set_price("100.5");
         r.set_quantity("0.01");
         return r.SerializeAsString();
       },
       "12 07 42 54 43 55 53 44 54 2A 05 31 30 30 2E 35 32 04 30 2E 30 31"},
      {"take-profit sell",
       [] {
         pb::CreateOrderRequest r;
         r.set_orderid("A1");
         r.set_symbol("BTCUSDT");
         r.set_side(pb::SELL);
         // SELL (1) and TP_MARKET (3) are non-zero, so 18 01 and 20 03 appear here.
         r.set_type(pb::TP_MARKET);
         r.set_price("2.5");
         r.set_quantity("3");
         return r.SerializeAsString();
       },
       "0A 02 41 31 12 07 42 54 43 55 53 44 54 18 01 20 03 2A 03 32 2E 35 32 01 33"},
      {"order status request",
       [] {
         pb::GetOrderStatusRequest r;
         r.set_orderid("A1");
         r.set_symbol("BTCUSDT");
         return r.SerializeAsString();
       },
       "0A 02 41 31 12 07 42 54 43 55 53 44 54"},
      {"order status answer in number order",
       [] {
         pb::GetOrderStatusResponse r;
         r.set_status(pb::FILLED);
         r.set_payload("{}");
         // The success flag is declared before the payload but numbered 3 against 2, so the
         // payload is written first.
         r.set_issuccess(true);
         return r.SerializeAsString();
       },
       "08 02 12 02 7B 7D 18 01"},
      {"cancel request orderId before symbol",
       [] {
         pb::CancelOrderRequest r;
         r.set_symbol("XY");
         r.set_orderid("abc");
         return r.SerializeAsString();
       },
       "0A 03 61 62 63 12 02 58 59"},
      {"signal request",
       [] {
         pb::GetSignalRequest r;
         r.set_onlineid("r1");
         r.set_idx(5);
         return r.SerializeAsString();
       },
       "0A 02 72 31 10 05"},
      {"signal request with idx -1",
       [] {
         pb::GetSignalRequest r;
         r.set_idx(-1);
         return r.SerializeAsString();
       },
       "10 FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Comparing hex text rather than raw strings keeps a mismatch readable in the test log.
    EXPECT_EQ(hex(c.encode()), c.expected);
  }
}

// Lists the top-level field numbers of an encoding in wire order. Parsing into an UnknownFieldSet
// needs no schema, so the result shows what was really sent, not what a message type would fill
// in.
std::vector<int> fieldNumbers(const std::string& encoded) {
  google::protobuf::UnknownFieldSet fields;
  EXPECT_TRUE(fields.ParseFromString(encoded));
  std::vector<int> numbers;
  for (int i = 0; i < fields.field_count(); ++i) {
    numbers.push_back(fields.field(i).number());
  }
  return numbers;
}

TEST(WireEncoding, UploadedCandleCarriesOnlyWhatTheUploadSets) {
  struct Case {
    std::int64_t durationMinutes;
    std::size_t size;
  };
  // The size is 2 bytes for a short duration, 7 for each of the two times and 9 for each of the
  // four doubles: 2 + 14 + 36 = 52. From 128 the duration needs a second varint byte, and 16383 is
  // the largest value that fits in two.
  for (const auto& c : std::vector<Case>{{1, 52}, {127, 52}, {128, 53}, {1440, 53}, {16383, 53}}) {
    SCOPED_TRACE(c.durationMinutes);
    const std::int64_t start = 4'390'000'000'000;  // 2109: still a six-byte varint
    pb::Candle candle;
    candle.set_duration(c.durationMinutes);
    candle.set_starttime(start);
    // Six varint bytes hold values below 2^42, which is 4398046511104. The latest end here is
    // 4390982980000, so both times keep the same length in every case.
    candle.set_endtime(start + c.durationMinutes * 60'000);
    candle.set_high(37'010.5);
    candle.set_open(37'000.25);
    candle.set_close(37'005.0);
    candle.set_low(36'990.75);
    const auto encoded = candle.SerializeAsString();
    EXPECT_EQ(encoded.size(), c.size);
    // Field 7 is absent because nothing sets it.
    EXPECT_EQ(fieldNumbers(encoded), (std::vector<int>{1, 2, 3, 4, 5, 6, 8}));
  }
  pb::Candle zeroLow;
  zeroLow.set_open(1.0);
  // A low of zero is dropped like an unset one, so only the open price, field 3, remains.
  zeroLow.set_low(0.0);
  EXPECT_EQ(fieldNumbers(zeroLow.SerializeAsString()), std::vector<int>{3});
}

// The check receives the hex text and decodes it itself, because only the check knows the message
// type.
struct DecodeCase {
  const char* name;
  const char* input;
  std::function<void(const std::string& input)> check;
};

TEST(WireDecoding, AcceptsEveryFormABotMaySend) {
  const std::vector<DecodeCase> cases = {
      {"empty input is the default message", "",
       [](const std::string& in) {
         EXPECT_TRUE(MessageDifferencer::Equals(decode<pb::Signal>(in), pb::Signal()));
       }},
      {"unpacked intervals", "18 05 18 F0 01 78 05 78 F0 01",
       [](const std::string& in) {
         // Tags 18 and 78 are fields 3 and 15 sent one value at a time. The parser accepts that
         // form for packed fields, and writing the message again produces packed runs.
         EXPECT_EQ(decode<pb::CreateOnlineRunRequest>(in).SerializeAsString(),
                   bytes("1A 03 05 F0 01 7A 03 05 F0 01"));
       }},
      {"field 15 before field 3", "7A 03 05 F0 01 1A 03 05 F0 01",
       [](const std::string& in) {
         const auto r = decode<pb::CreateOnlineRunRequest>(in);
         // Fields may arrive in any order; each tag picks its own list, so the reversed runs do
         // not mix.
         EXPECT_EQ(std::vector<int>(r.otherintervals().begin(), r.otherintervals().end()),
                   (std::vector<int>{5, 240}));
         EXPECT_EQ(std::vector<int>(r.btcdomintervals().begin(), r.btcdomintervals().end()),
                   (std::vector<int>{5, 240}));
       }},
      {"unpacked plot values are written packed again", "2D 00 00 C0 3F 2D 00 00 00 40",
       [](const std::string& in) {
         EXPECT_EQ(hex(decode<pb::Plot>(in).SerializeAsString()), "2A 08 00 00 C0 3F 00 00 00 40");
       }},
      {"packed and unpacked plot values mixed", "2A 04 00 00 C0 3F 2D 00 00 00 40",
       [](const std::string& in) {
         // A packed run and a single value with its own tag (2D) append to the same list in order
         // of arrival.
         const auto p = decode<pb::Plot>(in);
         EXPECT_EQ(std::vector<float>(p.valuelist().begin(), p.valuelist().end()),
                   (std::vector<float>{1.5f, 2.0f}));
       }},
      {"two packed runs", "2A 04 00 00 C0 3F 2A 04 00 00 00 40",
       [](const std::string& in) {
         const auto p = decode<pb::Plot>(in);
         EXPECT_EQ(std::vector<float>(p.valuelist().begin(), p.valuelist().end()),
                   (std::vector<float>{1.5f, 2.0f}));
       }},
      {"a plot value 0.1 arrives as the nearest float", "2A 04 CD CC CC 3D",
       [](const std::string& in) { EXPECT_EQ(decode<pb::Plot>(in).valuelist(0), 0.1f); }},
      {"any non-zero bool is true and is written as 1", "10 02",
       [](const std::string& in) {
         // The value 2 is reduced to true when read, so the original number is gone when the
         // message is written again.
         const auto s = decode<pb::Signal>(in);
         EXPECT_TRUE(s.isbuy());
         EXPECT_EQ(hex(s.SerializeAsString()), "10 01");
       }},
      {"the last occurrence wins", "10 01 10 00",
       [](const std::string& in) { EXPECT_FALSE(decode<pb::Signal>(in).isbuy()); }},
      {"wrong wire type is kept as an unknown field, written after the declared", "12 00 08 01",
       [](const std::string& in) {
         // Field 2 is declared as a varint but arrives length-delimited. The parser sets it aside
         // and goes on, so the time after it is still read.
         const auto s = decode<pb::Signal>(in);
         EXPECT_FALSE(s.isbuy());
         EXPECT_EQ(s.time(), 1);
         EXPECT_EQ(hex(s.SerializeAsString()), "08 01 12 00");
       }},
      {"a field from a newer bot is kept", "30 01 10 01",
       [](const std::string& in) {
         const auto s = decode<pb::Signal>(in);
         EXPECT_TRUE(s.isbuy());
         EXPECT_EQ(s.GetReflection()->GetUnknownFields(s).field_count(), 1);
         // Field 6 is not declared in Signal. It survives a round trip but moves behind the
         // declared fields.
         EXPECT_EQ(hex(s.SerializeAsString()), "10 01 30 01");
       }},
      {"stream item with a field 2", "12 01 7A",
       [](const std::string& in) {
         const auto r = decode<pb::StreamCandleResponse>(in);
         EXPECT_FALSE(r.has_candle());
         // Reading an absent sub-message yields its default instance rather than a null, so the
         // symbol is simply empty.
         EXPECT_EQ(r.candle().symbol(), "");
       }},
      {"cancel answer around a field 2", "10 05 18 01 22 02 6F 6B 12 01 7A",
       [](const std::string& in) {
         const auto r = decode<pb::CancelOrderResponse>(in);
         EXPECT_TRUE(r.issuccess());
         EXPECT_EQ(r.payload(), "ok");
         EXPECT_EQ(r.orderid(), "");
         // Field 2 occurs twice with different wire types, and both occurrences are kept
         // separately as unknown fields.
         EXPECT_EQ(r.GetReflection()->GetUnknownFields(r).field_count(), 2);
       }},
      {"undeclared order status is kept and written again", "08 04",
       [](const std::string& in) {
         const auto r = decode<pb::GetOrderStatusResponse>(in);
         // Number 4 lies in the gap of OrderStatus, so it matches no declared constant, yet it is
         // stored and written back as sent.
         EXPECT_EQ(static_cast<int>(r.status()), 4);
         EXPECT_EQ(enumName(r.status()), "UNRECOGNIZED");
         EXPECT_NE(r.status(), pb::FILLED);
         EXPECT_EQ(hex(r.SerializeAsString()), "08 04");
       }},
      {"order status answer out of order", "18 01 08 02",
       [](const std::string& in) {
         const auto r = decode<pb::GetOrderStatusResponse>(in);
         EXPECT_EQ(r.status(), pb::FILLED);
         EXPECT_TRUE(r.issuccess());
       }},
      {"negative plot style", "18 FF FF FF FF FF FF FF FF FF 01",
       [](const std::string& in) {
         const auto p = decode<pb::Plot>(in);
         // The ten-byte varint is cut to 32 bits, which gives -1.
         EXPECT_EQ(static_cast<int>(p.style()), -1);
         EXPECT_THROW(knownEnumNumber(p.style()), std::invalid_argument);
       }},
      {"live-run answer with an empty history and one further series",
       "0A 02 72 31 12 00 1A 04 08 05 12 00",
       [](const std::string& in) {
         const auto r = decode<pb::CreateOnlineResponse>(in);
         EXPECT_EQ(r.onlineid(), "r1");
         // The bytes 12 00 make the history present though it holds no candles; presence and
         // content are separate questions.
         EXPECT_TRUE(r.has_candles());
         EXPECT_EQ(r.candles().candles_size(), 0);
         ASSERT_EQ(r.candlemap().size(), 1u);
         EXPECT_EQ(r.candlemap().count(5), 1u);
         EXPECT_TRUE(r.btcdomcandlemap().empty());
       }},
      {"a repeated map key keeps the later value", "1A 04 08 05 12 00 1A 06 08 05 12 02 0A 00",
       [](const std::string& in) {
         const auto r = decode<pb::CreateOnlineResponse>(in);
         ASSERT_EQ(r.candlemap().size(), 1u);
         // Both entries have key 5. The one left comes from the second, whose value 0A 00 is a
         // list with one empty candle.
         EXPECT_EQ(r.candlemap().at(5).candles_size(), 1);
       }},
      {"a map entry without key reads key 0", "1A 02 12 00",
       [](const std::string& in) {
         // The entry contains only its value, so the missing key takes the default 0.
         EXPECT_EQ(decode<pb::CreateOnlineResponse>(in).candlemap().count(0), 1u);
       }},
      {"signal answer with two flags", "0A 04 10 01 28 01",
       [](const std::string& in) {
         // The signal is copied into the variable, because the temporary answer that owns it is
         // destroyed at the end of this statement.
         const auto s = decode<pb::GetSignalResponse>(in).signal();
         EXPECT_TRUE(s.isbuy());
         EXPECT_FALSE(s.issell());
         EXPECT_FALSE(s.isclosebuy());
         EXPECT_TRUE(s.isclosesell());
       }},
      {"a present empty signal reads all false", "0A 00",
       [](const std::string& in) {
         const auto r = decode<pb::GetSignalResponse>(in);
         EXPECT_TRUE(r.has_signal());
         EXPECT_FALSE(r.signal().isbuy());
       }},
      {"a signal sent twice is merged", "0A 02 10 01 0A 02 18 01",
       [](const std::string& in) {
         const auto s = decode<pb::GetSignalResponse>(in).signal();
         // Repeated occurrences of a sub-message are merged field by field: the first brings isBuy
         // and the second isSell. A scalar sent twice keeps only the last value.
         EXPECT_TRUE(s.isbuy());
         EXPECT_TRUE(s.issell());
       }},
      {"an absent trade metadata reads as zeros", "0A 02 72 31",
       [](const std::string& in) {
         const auto t = decode<pb::GetTradeMetadataResponse>(in).trademetadata();
         EXPECT_EQ(t.price(), 0.0);
         EXPECT_EQ(t.tradelog(), "");
         EXPECT_EQ(t.waitingminutes(), 0);
       }},
      {"trade metadata in reverse order", "30 1E 2A 03 61 62 63 21 00 00 00 00 00 C0 57 40 "
                                          "19 00 00 00 00 00 80 5B 40 11 00 00 00 00 00 00 D0 3F "
                                          "09 00 00 00 00 00 60 59 40",
       [](const std::string& in) {
         const auto t = decode<pb::TradeMetadata>(in);
         EXPECT_EQ(t.price(), 101.5);
         EXPECT_EQ(t.amount(), 0.25);
         EXPECT_EQ(t.takeprofitprice(), 110.0);
         EXPECT_EQ(t.takestoplossprice(), 95.0);
         EXPECT_EQ(t.tradelog(), "abc");
         EXPECT_EQ(t.waitingminutes(), 30);
       }},
      {"a chart list sent twice is merged in order", "1A 05 0A 03 12 01 61 1A 05 0A 03 12 01 62",
       [](const std::string& in) {
         const auto r = decode<pb::GetTimeTravelResponse>(in);
         // Merging two chart lists appends their elements. The fatal check leaves this lambda
         // before charts(0) or charts(1) could be read out of range; the remaining cases still
         // run.
         ASSERT_EQ(r.chartlist().charts_size(), 2);
         EXPECT_EQ(r.chartlist().charts(0).name(), "a");
         EXPECT_EQ(r.chartlist().charts(1).name(), "b");
       }},
      {"a time-travel answer without charts", "0A 00",
       [](const std::string& in) {
         EXPECT_EQ(decode<pb::GetTimeTravelResponse>(in).chartlist().charts_size(), 0);
       }},
      {"order answer", "0A 02 41 31 18 01 22 02 7B 7D 2A 03 31 2E 35",
       [](const std::string& in) {
         const auto r = decode<pb::CreateOrderResponse>(in);
         EXPECT_EQ(r.orderid(), "A1");
         EXPECT_TRUE(r.issuccess());
         EXPECT_EQ(r.payload(), "{}");
         EXPECT_EQ(r.executedprice(), "1.5");
         // The status is a string in this answer, not an enumeration, so an absent one reads as
         // empty text.
         EXPECT_EQ(r.status(), "");
       }},
      {"undeclared side and type are kept", "18 07 20 09",
       [](const std::string& in) {
         const auto r = decode<pb::CreateOrderRequest>(in);
         EXPECT_EQ(static_cast<int>(r.side()), 7);
         EXPECT_EQ(enumName(r.type()), "UNRECOGNIZED");
         // Sides and types the schema does not declare pass through unchanged, so rejecting them
         // is up to the code that reads them.
         EXPECT_EQ(hex(r.SerializeAsString()), "18 07 20 09");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.check(c.input);
  }
}

// Returns the parse result instead of expecting success as decode does, and takes raw bytes rather
// than hex. Its uniform signature lets the table below hold instances for different message types.
template <class Message>
bool parses(const std::string& input) {
  Message message;
  return message.ParseFromString(input);
}

TEST(WireDecoding, RejectsBrokenInputAsAWhole) {
  struct Case {
    const char* name;
    std::function<bool(const std::string&)> parse;
    const char* input;
  };
  // Invalid text fails at any depth: in the nested case the bad byte FF sits four length-delimited
  // levels down. C3 28 is invalid because C3 must be followed by a continuation byte. AC announces
  // another varint byte that never comes, and 0A 05 61 promises five bytes but has one. Tags 0E
  // and 0F are field 1 with wire types 6 and 7, which protobuf does not define.
  const std::vector<Case> cases = {
      {"invalid UTF-8 payload", parses<pb::GetOrderStatusResponse>, "12 01 FF"},
      {"invalid UTF-8 trade log", parses<pb::TradeMetadata>, "2A 01 FF"},
      {"invalid UTF-8 plot name", parses<pb::Plot>, "0A 02 C3 28"},
      {"invalid UTF-8 deep inside an answer", parses<pb::GetTimeTravelResponse>,
       "1A 07 0A 05 32 03 0A 01 FF"},
      {"packed float run of 3 bytes", parses<pb::Plot>, "2A 03 00 00 C0"},
      {"input ends inside a varint", parses<pb::Signal>, "08 AC"},
      {"length past the end", parses<pb::CancelOrderResponse>, "0A 05 61"},
      {"field number 0", parses<pb::Signal>, "00 01"},
      {"wire type 6", parses<pb::Signal>, "0E 01"},
      {"wire type 7", parses<pb::Signal>, "0F 01"},
      {"varint longer than ten bytes", parses<pb::Signal>, "08 FF FF FF FF FF FF FF FF FF FF 01"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(c.parse(bytes(c.input)));
  }
}

}  // namespace
}  // namespace marovex::protocol
