#pragma once
// The failure of a call to a bot: the call's gRPC status code, the description that came with it and
// the trailers the bot sent. Its text names the code and, when there is one, the description
// ("UNAVAILABLE: failed to connect"), so callers can log it as it is.

#include <map>
#include <stdexcept>
#include <string>

#include <grpcpp/client_context.h>
#include <grpcpp/support/status.h>

namespace marovex::protocol {

class StatusError : public std::runtime_error {
 public:
  using Trailers = std::multimap<std::string, std::string>;

  StatusError(::grpc::StatusCode code, std::string description, Trailers trailers = {});
  explicit StatusError(const ::grpc::Status& status, Trailers trailers = {});

  // The trailers of a finished call.
  static Trailers trailersOf(const ::grpc::ClientContext& context);

  ::grpc::StatusCode code() const { return code_; }
  const std::string& description() const { return description_; }
  const Trailers& trailers() const { return trailers_; }

 private:
  ::grpc::StatusCode code_;
  std::string description_;
  Trailers trailers_;
};

// The canonical upper-case name of a status code ("DEADLINE_EXCEEDED"); "UNKNOWN" for numbers
// outside the canonical set.
std::string statusCodeName(::grpc::StatusCode code);

}  // namespace marovex::protocol
