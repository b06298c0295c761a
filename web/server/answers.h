#pragma once
// How handlers answer. A handler writes its success with `answerJson` (or `answerText` for other
// documents) and reports bad input or an unknown ident by throwing BadRequestError or NotFoundError: the
// server turns those into 400 and 404 with the error's message as a short plain-text body. A full disk,
// reported as InsufficientStorageError, becomes 507 with its cause, so the user can act on it. Any other
// exception becomes 500 "Internal server error", logged with the failure; its text never reaches the
// client. Stateless; any thread.

#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

#include <httplib.h>

#include "common/json_writer.h"

namespace marovex::web {

// The request cannot be taken as it stands: a parameter missing or malformed, a body that is no request.
class BadRequestError : public std::invalid_argument {
 public:
  using std::invalid_argument::invalid_argument;
};

// The request names something that does not exist.
class NotFoundError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The request is sound, but what it asks to store finds no room on the disk ("No space left on device: ...").
class InsufficientStorageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

inline constexpr std::string_view kPlainText = "text/plain; charset=utf-8";

// Status 200 with `json` as an "application/json" body.
void answerJson(httplib::Response& res, std::string json);

// Status 200 with the JSON that `write` writes, sent in pieces as it is written (chunked), so that a large
// answer is never held whole. `write` runs while the answer is sent, on the request thread; what it needs
// must live in it. A failure of `write` or a client that leaves ends the connection.
void answerJsonInPieces(httplib::Response& res, std::function<void(common::JsonWriter&)> write);

// `status` with `text` as the body of type `contentType`.
void answerText(httplib::Response& res, int status, std::string text, std::string_view contentType = kPlainText);

void answerBadRequest(httplib::Response& res, std::string text);
void answerNotFound(httplib::Response& res, std::string text = "Not found");
void answerServerError(httplib::Response& res);

// The short text the server sends for a status when nobody wrote a body ("Not found", ...).
std::string_view statusText(int status);

}  // namespace marovex::web
