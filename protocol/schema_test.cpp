// The schema as the descriptor pool holds it: what a bot compiled from the same file must match.

#include <string>
#include <utility>
#include <vector>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <gtest/gtest.h>

#include "protocol/coin_service.pb.h"
#include "protocol/grpc_wire.h"

namespace marovex::protocol {
namespace {

namespace pb = ::marovex::grpc::service::generated;
using google::protobuf::FileDescriptor;

// Candle serves only as a handle here. The generated descriptors live as long as the program, so
// the returned reference stays valid.
const FileDescriptor& schemaFile() { return *pb::Candle::descriptor()->file(); }

TEST(Schema, FileAndPackage) {
  EXPECT_EQ(schemaFile().name(), "coin_service.proto");
  EXPECT_EQ(schemaFile().package(), "marovex.grpc.service.generated");
  // Proto3 rules decide that zero scalars are left off the wire and that undeclared enumeration
  // numbers survive decoding.
  EXPECT_EQ(schemaFile().syntax(), FileDescriptor::SYNTAX_PROTO3);
  // With no imports, this single file is enough to compile the schema.
  EXPECT_EQ(schemaFile().dependency_count(), 0);
}

// Row i of the table is compared with method i of the descriptor, so adding, removing, renaming or
// reordering a method fails the test.
TEST(Schema, NineMethodsInOrderWithTheirKinds) {
  struct Method {
    const char* name;
    const char* request;
    const char* response;
    bool serverStreaming;
  };
  // Request and response names are spelled out because they cannot be derived from the method
  // name: CreateOnlineRun answers with CreateOnlineResponse. StreamCandle is the one streaming
  // row.
  const std::vector<Method> expected = {
      {"GetTimeTravel", "GetTimeTravelRequest", "GetTimeTravelResponse", false},
      {"CreateBackTest", "CreateBackTestRequest", "CreateBackTestResponse", false},
      {"CreateOnlineRun", "CreateOnlineRunRequest", "CreateOnlineResponse", false},
      {"GetTradeMetadata", "GetTradeMetadataRequest", "GetTradeMetadataResponse", false},
      {"StreamCandle", "StreamCandleRequest", "StreamCandleResponse", true},
      {"GetSignal", "GetSignalRequest", "GetSignalResponse", false},
      {"GetOrderStatus", "GetOrderStatusRequest", "GetOrderStatusResponse", false},
      {"CreateOrder", "CreateOrderRequest", "CreateOrderResponse", false},
      {"CancelOrder", "CancelOrderRequest", "CancelOrderResponse", false},
  };
  // This has to stop the test on a mismatch, because service(0) is read next.
  ASSERT_EQ(schemaFile().service_count(), 1);
  const auto& service = *schemaFile().service(0);
  EXPECT_EQ(service.full_name(), "marovex.grpc.service.generated.MarovexService");
  // The loop indexes the table by the descriptor's count; with more methods than rows it would
  // read past the end of the vector.
  ASSERT_EQ(service.method_count(), static_cast<int>(expected.size()));
  for (int i = 0; i < service.method_count(); ++i) {
    const auto& method = *service.method(i);
    const auto& want = expected[static_cast<std::size_t>(i)];
    SCOPED_TRACE(want.name);
    EXPECT_EQ(method.name(), want.name);
    EXPECT_EQ(method.input_type()->name(), want.request);
    EXPECT_EQ(method.output_type()->name(), want.response);
    EXPECT_FALSE(method.client_streaming());
    EXPECT_EQ(method.server_streaming(), want.serverStreaming);
    // Ties the path builder to the schema: methodPath takes the service name from generated code,
    // while the expected prefix is a literal, so a renamed package or service shows up here.
    EXPECT_EQ(methodPath(want.name),
              std::string("/marovex.grpc.service.generated.MarovexService/") + want.name);
  }
}

TEST(Schema, EnumerationsAndTheirNumbers) {
  using Values = std::vector<std::pair<std::string, int>>;
  // The numbers are what travels on the wire, so they matter more than the names. OrderStatus has
  // no 4: CANCELED is 3 and REJECTED is 5.
  const std::vector<std::pair<std::string, Values>> expected = {
      {"PlotStyle", {{"LINE", 0}, {"COLUMN", 1}}},
      {"OrderSide", {{"BUY", 0}, {"SELL", 1}}},
      {"OrderType", {{"MARKET", 0}, {"LIMIT", 1}, {"SL_MARKET", 2}, {"TP_MARKET", 3}}},
      {"OrderStatus",
       {{"NEW", 0}, {"PARTIALLY_FILLED", 1}, {"FILLED", 2}, {"CANCELED", 3}, {"REJECTED", 5},
        {"EXPIRED", 6}}},
  };
  // Guards the table lookup in the loop, as the method count does above.
  ASSERT_EQ(schemaFile().enum_type_count(), static_cast<int>(expected.size()));
  for (int i = 0; i < schemaFile().enum_type_count(); ++i) {
    const auto& enumeration = *schemaFile().enum_type(i);
    const auto& [name, values] = expected[static_cast<std::size_t>(i)];
    SCOPED_TRACE(name);
    EXPECT_EQ(enumeration.name(), name);
    Values actual;
    for (int v = 0; v < enumeration.value_count(); ++v) {
      actual.emplace_back(enumeration.value(v)->name(), enumeration.value(v)->number());
    }
    // Comparing whole lists checks names, numbers, order and the absence of extra values at once.
    EXPECT_EQ(actual, values);
  }
}

TEST(Schema, MessagesInDeclarationOrder) {
  const std::vector<std::string> expected = {
      "Chart", "Plot", "ChartList", "Candle", "Candles", "Signal", "TradeMetadata",
      "CreateBackTestRequest", "CreateOnlineRunRequest", "CreateBackTestResponse",
      "CreateOnlineResponse", "GetTimeTravelRequest", "GetTimeTravelResponse",
      "GetTradeMetadataRequest", "GetTradeMetadataResponse", "StreamCandleRequest",
      "StreamCandleResponse", "GetSignalRequest", "GetSignalResponse", "GetOrderStatusRequest",
      "GetOrderStatusResponse", "CreateOrderRequest", "CreateOrderResponse", "CancelOrderRequest",
      "CancelOrderResponse"};
  std::vector<std::string> actual;
  // This walks top-level messages only. The entry types that protobuf creates for map fields are
  // nested in their messages and are checked in the next test.
  for (int i = 0; i < schemaFile().message_type_count(); ++i) {
    actual.push_back(schemaFile().message_type(i)->name());
  }
  EXPECT_EQ(actual, expected);
}

// Fields as "name=number", in declaration order, for the messages whose order differs from their
// numbers, and the map-entry types in the order of their map fields.
TEST(Schema, DeclarationOrderThatDiffersFromNumberOrder) {
  const auto fields = [](const google::protobuf::Descriptor& message) {
    std::vector<std::string> out;
    for (int i = 0; i < message.field_count(); ++i) {
      out.push_back(message.field(i)->name() + "=" + std::to_string(message.field(i)->number()));
    }
    return out;
  };
  // The field numbered 1 is declared second, so code that walks the descriptor sees symbol first
  // although orderId is written first on the wire.
  EXPECT_EQ(fields(*pb::GetOrderStatusRequest::descriptor()),
            (std::vector<std::string>{"symbol=2", "orderId=1"}));
  EXPECT_EQ(fields(*pb::GetOrderStatusResponse::descriptor()),
            (std::vector<std::string>{"status=1", "isSuccess=3", "payload=2"}));
  // Index 3 is the fourth declared field, which carries the number 15.
  EXPECT_EQ(fields(*pb::CreateOnlineRunRequest::descriptor())[3], "btcDomIntervals=15");
  // Numbers 2 and 3 are not declared, so a bot that sends field 2 here produces an unknown field,
  // as the wire decoding tests show.
  EXPECT_EQ(fields(*pb::StreamCandleResponse::descriptor()),
            (std::vector<std::string>{"candle=1", "onlineId=4"}));
  EXPECT_EQ(fields(*pb::CancelOrderResponse::descriptor()),
            (std::vector<std::string>{"orderId=1", "isSuccess=3", "payload=4"}));

  // For each map field protobuf generates a nested type named after the field in camel case plus
  // "Entry": config gives ConfigEntry. The descriptor pointers are not owned by this table.
  const std::vector<std::pair<const google::protobuf::Descriptor*, std::vector<std::string>>>
      mapEntries = {
          {pb::CreateBackTestRequest::descriptor(), {"CandleMapEntry", "BtcDomCandleMapEntry"}},
          {pb::CreateOnlineRunRequest::descriptor(), {"ConfigEntry"}},
          {pb::CreateOnlineResponse::descriptor(), {"CandleMapEntry", "BtcDomCandleMapEntry"}},
          {pb::GetTimeTravelRequest::descriptor(), {"ConfigEntry"}},
      };
  for (const auto& [message, entries] : mapEntries) {
    SCOPED_TRACE(message->name());
    std::vector<std::string> actual;
    for (int i = 0; i < message->nested_type_count(); ++i) {
      // Every nested type must come from a map field; a message declared inside one of these would
      // fail here.
      EXPECT_TRUE(message->nested_type(i)->options().map_entry());
      actual.push_back(message->nested_type(i)->name());
    }
    EXPECT_EQ(actual, entries);
  }
}

}  // namespace
}  // namespace marovex::protocol
