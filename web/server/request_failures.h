#pragma once
// How a handler answers a failure of the store or worker it called. Call from a catch block: what the
// request's own values caused (std::invalid_argument, std::out_of_range, an unknown sort field) becomes
// BadRequestError with the failure's text; a read that names nothing stored becomes NotFoundError with
// `notFound`; a failure to write for want of space (ENOSPC, EDQUOT, anywhere in its nested causes) becomes
// InsufficientStorageError naming that cause first; BadRequestError and NotFoundError pass; everything else
// (other store failures among them) goes on as it is, so the server logs it and answers 500.

#include <string_view>

namespace marovex::web {

[[noreturn]] void rethrowForRequest(std::string_view notFound = "Not found");

}  // namespace marovex::web
