/*
 * Reads query parameters and turns each missing or malformed one into BadRequestError. The
 * required readers build on requiredParam, which itself builds on optionalParam, so absence is
 * decided in one place. Numbers then go through a parser that answers none on failure, and idents
 * through the stores' guard.
 */
#include "web/server/request_params.h"

#include <limits>
#include <stdexcept>
#include <string_view>

#include <fmt/format.h>

#include "common/number_text.h"
#include "web/server/answers.h"
#include "web/store/ident_guard.h"

namespace marovex::web {

namespace {

// The value as a short, printable quotation for an error text.
std::string shownValue(std::string_view value) {
  // The cut at 40 bytes keeps a long value from filling the error text. Control characters become
  // "?", and the cast keeps bytes above 127 as they are, since a signed char would make them
  // negative and so less than 32.
  constexpr size_t kShown = 40;
  std::string text = "\"";
  for (const char c : value.substr(0, kShown)) text += static_cast<unsigned char>(c) < 32 || c == 127 ? '?' : c;
  if (value.size() > kShown) text += "...";
  return text + "\"";
}

// The parser comes in as a function pointer, so one body serves both widths and the limits in the
// message follow Int: for int32_t, -2147483648 to 2147483647.
template <class Int>
Int requiredInteger(const httplib::Request& req, const char* name, std::optional<Int> (*parse)(std::string_view) noexcept) {
  const std::string text = requiredParam(req, name);
  const std::optional<Int> value = parse(text);
  if (!value) {
    throw BadRequestError(fmt::format("{} must be a whole number from {} to {}, not {}", name,
                                      std::numeric_limits<Int>::min(), std::numeric_limits<Int>::max(), shownValue(text)));
  }
  return *value;
}

// Translates the guard's std::invalid_argument here, so callers of the ident readers meet only
// BadRequestError for a refused ident.
void requireSafe(const std::string& ident) {
  try {
    requireSafeIdent(ident);
  } catch (const std::invalid_argument& e) {
    throw BadRequestError(e.what());
  }
}

}  // namespace

// A parameter that is present but empty answers an empty string, not none, so requiredParam lets
// it through and the parsers or the guard judge it.
std::optional<std::string> optionalParam(const httplib::Request& req, const char* name) {
  if (!req.has_param(name)) return std::nullopt;
  return req.get_param_value(name);
}

std::string requiredParam(const httplib::Request& req, const char* name) {
  std::optional<std::string> value = optionalParam(req, name);
  if (!value) throw BadRequestError(fmt::format("{} is missing", name));
  return std::move(*value);
}

int32_t requiredInt32(const httplib::Request& req, const char* name) {
  return requiredInteger<int32_t>(req, name, common::tryParseInt32);
}

int64_t requiredInt64(const httplib::Request& req, const char* name) {
  return requiredInteger<int64_t>(req, name, common::tryParseInt64);
}

std::string requiredIdent(const httplib::Request& req) {
  std::string ident = requiredParam(req, "ident");
  requireSafe(ident);
  return ident;
}

std::optional<std::string> optionalIdent(const httplib::Request& req) {
  std::optional<std::string> ident = optionalParam(req, "ident");
  // Only an absent ident skips the guard; an empty one is still checked.
  if (ident) requireSafe(*ident);
  return ident;
}

}  // namespace marovex::web
