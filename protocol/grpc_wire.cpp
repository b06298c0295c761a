/*
 * Builds request paths and converts between protobuf messages and gRPC byte buffers through gRPC's
 * own SerializationTraits; a failed encoding becomes std::length_error, a failed decoding becomes
 * false.
 */
#include "protocol/grpc_wire.h"

#include <grpcpp/impl/codegen/proto_utils.h>
#include <grpcpp/support/slice.h>

#include "protocol/coin_service.grpc.pb.h"

namespace marovex::protocol {

namespace {
using Traits = ::grpc::SerializationTraits<google::protobuf::MessageLite>;
}

std::string methodPath(std::string_view method) {
  std::string path = "/";
  path += ::marovex::grpc::service::generated::MarovexService::service_full_name();
  path += '/';
  path += method;
  return path;
}

::grpc::ByteBuffer toByteBuffer(const google::protobuf::MessageLite& message) {
  ::grpc::ByteBuffer buffer;
  bool ownBuffer = false;
  const auto status = Traits::Serialize(message, &buffer, &ownBuffer);
  if (!status.ok()) {
    throw std::length_error("Message too large to send: " + status.error_message());
  }
  return buffer;
}

::grpc::ByteBuffer toByteBuffer(const std::string& bytes) {
  ::grpc::Slice slice(bytes);
  // The slice copies the string and the byte buffer holds its own reference to the slice, so
  // neither has to outlive this call.
  return ::grpc::ByteBuffer(&slice, 1);
}

bool parseByteBuffer(::grpc::ByteBuffer& buffer, google::protobuf::MessageLite& message) {
  return Traits::Deserialize(&buffer, &message).ok();
}

}  // namespace marovex::protocol
