/*
 * Turns the outcome of a gRPC call into an exception that carries code, description and trailers.
 * The constructor taking a status delegates to the other one, so the text is composed in one
 * place, from the code's name and a non-empty description.
 */
#include "protocol/status_error.h"

#include <array>
#include <utility>

namespace marovex::protocol {

namespace {

std::string errorText(::grpc::StatusCode code, const std::string& description) {
  std::string text = statusCodeName(code);
  if (!description.empty()) {
    text += ": ";
    text += description;
  }
  return text;
}

}  // namespace

// The base class is initialised first, so errorText reads the description before it is moved into
// its member.
StatusError::StatusError(::grpc::StatusCode code, std::string description, Trailers trailers)
    : std::runtime_error(errorText(code, description)),
      code_(code),
      description_(std::move(description)),
      trailers_(std::move(trailers)) {}

StatusError::StatusError(const ::grpc::Status& status, Trailers trailers)
    : StatusError(status.error_code(), status.error_message(), std::move(trailers)) {}

StatusError::Trailers StatusError::trailersOf(const ::grpc::ClientContext& context) {
  Trailers trailers;
  for (const auto& [key, value] : context.GetServerTrailingMetadata()) {
    // Metadata strings are views into memory owned by the context, so they are copied by length to
    // outlive it.
    trailers.emplace(std::string(key.data(), key.size()), std::string(value.data(), value.size()));
  }
  return trailers;
}

std::string statusCodeName(::grpc::StatusCode code) {
  // Each name sits at the index of its code: UNAVAILABLE is 14.
  static constexpr std::array<const char*, 17> names = {
      "OK",        "CANCELLED",         "UNKNOWN",           "INVALID_ARGUMENT",
      "DEADLINE_EXCEEDED", "NOT_FOUND",  "ALREADY_EXISTS",    "PERMISSION_DENIED",
      "RESOURCE_EXHAUSTED", "FAILED_PRECONDITION", "ABORTED", "OUT_OF_RANGE",
      "UNIMPLEMENTED", "INTERNAL",      "UNAVAILABLE",       "DATA_LOSS",
      "UNAUTHENTICATED"};
  const auto number = static_cast<int>(code);
  if (number < 0 || number >= static_cast<int>(names.size())) {
    return "UNKNOWN";
  }
  return names[static_cast<std::size_t>(number)];
}

}  // namespace marovex::protocol
