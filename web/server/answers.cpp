#include "web/server/answers.h"

#include <malloc.h>

#include <exception>
#include <memory>
#include <utility>

namespace marovex::web {

namespace {

// The size of each piece of an answer sent in pieces.
constexpr size_t kPieceBytes = 256 * 1024;

// After an answer of this size, freed memory goes back to the system.
constexpr size_t kTrimAfterBytes = 16 * 1024 * 1024;

// The client no longer takes the answer.
struct ClientLeft {};

// httplib keeps headers in a multimap and set_header adds to it, so without the erase a response
// answered twice would carry two Content-Type headers.
void setContentType(httplib::Response& res, std::string_view contentType) {
  res.headers.erase("Content-Type");
  res.set_header("Content-Type", std::string(contentType));
}

}  // namespace

void answerJson(httplib::Response& res, std::string json) {
  res.status = 200;
  res.body = std::move(json);
  setContentType(res, "application/json");
}

void answerJsonInPieces(httplib::Response& res, std::function<void(common::JsonWriter&)> write) {
  res.status = 200;
  res.headers.erase("Content-Type");
  res.set_chunked_content_provider("application/json", [write = std::move(write)](size_t, httplib::DataSink& sink) {
    common::JsonWriter writer(kPieceBytes + kPieceBytes / 4);
    size_t sent = 0;
    writer.drainEvery(kPieceBytes, [&sink, &sent](std::string_view piece) {
      if (!sink.write(piece.data(), piece.size())) throw ClientLeft{};
      sent += piece.size();
    });
    // What a large answer's reading freed would stay with this thread's malloc arena; give it back.
    struct TrimAfterLargeAnswer {
      const size_t& sent;
      ~TrimAfterLargeAnswer() {
        if (sent >= kTrimAfterBytes) ::malloc_trim(0);
      }
    } trim{sent};
    try {
      write(writer);
    } catch (const ClientLeft&) {
      return false;
    } catch (const std::exception&) {
      return false;  // the status is sent already: the cut-off answer tells the client
    }
    const std::string rest = writer.release();
    if (!rest.empty() && !sink.write(rest.data(), rest.size())) return false;
    sink.done();
    return true;
  });
}

void answerText(httplib::Response& res, int status, std::string text, std::string_view contentType) {
  res.status = status;
  res.body = std::move(text);
  setContentType(res, contentType);
}

void answerBadRequest(httplib::Response& res, std::string text) { answerText(res, 400, std::move(text)); }

void answerNotFound(httplib::Response& res, std::string text) { answerText(res, 404, std::move(text)); }

void answerServerError(httplib::Response& res) { answerText(res, 500, std::string(statusText(500))); }

std::string_view statusText(int status) {
  switch (status) {
    case 400: return "Bad request";
    case 403: return "Forbidden";
    case 404: return "Not found";
    case 405: return "Method not allowed";
    case 411: return "A request body needs a Content-Length";
    case 413: return "Request body too large (at most 10 MiB)";
    case 414: return "Request line too long";
    case 500: return "Internal server error";
    case 501: return "Not implemented";
    case 507: return "Insufficient storage";
    case 503: return "Service unavailable";
    default: return status >= 500 ? "Server error" : "Request refused";
  }
}

}  // namespace marovex::web
