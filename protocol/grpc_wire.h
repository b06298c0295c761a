#pragma once
// What the client and the test bot share about the wire: the request path of a strategy-service
// method and the conversion of messages to and from gRPC byte buffers (zero-copy where gRPC allows).

#include <string>
#include <string_view>

#include <google/protobuf/message_lite.h>
#include <grpcpp/support/byte_buffer.h>

namespace marovex::protocol {

// "/marovex.grpc.service.generated.MarovexService/<method>".
std::string methodPath(std::string_view method);

::grpc::ByteBuffer toByteBuffer(const google::protobuf::MessageLite& message);
::grpc::ByteBuffer toByteBuffer(const std::string& bytes);

// Decodes the whole buffer into `message` (which should be empty); false when it is not a valid
// encoding of that type, a string field with invalid UTF-8 included. The buffer is consumed.
bool parseByteBuffer(::grpc::ByteBuffer& buffer, google::protobuf::MessageLite& message);

}  // namespace marovex::protocol
