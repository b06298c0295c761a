/*
 * Sorts the exception in flight by rethrowing it inside a try block, so many handlers can share
 * one translation into request errors. Types without a handler here leave unchanged.
 */
#include "web/server/request_failures.h"

#include <stdexcept>
#include <string>

#include "web/server/answers.h"
#include "web/store/run_sort.h"
#include "web/store/store_error.h"

namespace marovex::web {

// A bare throw needs an exception being handled; without one it ends the program through
// std::terminate.
void rethrowForRequest(std::string_view notFound) {
  try {
    throw;
  } catch (const BadRequestError&) {
    throw;
  } catch (const NotFoundError&) {
    throw;
  } catch (const NotStoredError&) {
    throw NotFoundError(std::string(notFound));
  } catch (const StoreError&) {
    throw;
  } catch (const UnknownFieldError& e) {
    throw BadRequestError(e.what());
  } catch (const std::invalid_argument& e) {
    throw BadRequestError(e.what());
  } catch (const std::out_of_range& e) {
    throw BadRequestError(e.what());
  }
}

}  // namespace marovex::web
