#pragma once
// The query parameters of an API request, as the server decoded them once (percent escapes, "+" as a
// blank); nothing is decoded a second time. Whole numbers are decimal digits with an optional leading "+"
// or "-" and nothing else. Every failure is BadRequestError with a short text naming the parameter.

#include <cstdint>
#include <optional>
#include <string>

#include <httplib.h>

namespace marovex::web {

std::optional<std::string> optionalParam(const httplib::Request& req, const char* name);
std::string requiredParam(const httplib::Request& req, const char* name);

int32_t requiredInt32(const httplib::Request& req, const char* name);
int64_t requiredInt64(const httplib::Request& req, const char* name);

// The parameter "ident", which must pass the stores' ident guard.
std::string requiredIdent(const httplib::Request& req);
// The same when given; none when absent.
std::optional<std::string> optionalIdent(const httplib::Request& req);

}  // namespace marovex::web
