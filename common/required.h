#pragma once
// The one check that a value which may be absent (a pointer, a smart pointer, an optional) holds one. The
// value passes through as it came, so a constructor can check and keep it in one step; use the result
// within the same expression. Without a value an `Error` is thrown whose message is the given texts joined,
// built only then. Stateless.

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace marovex::common {

namespace detail {

template <class Error, class... Texts>
[[noreturn, gnu::cold, gnu::noinline]] void throwAbsent(const Texts&... texts) {
  std::string message;
  (message.append(std::string_view(texts)), ...);
  throw Error(message);
}

}  // namespace detail

template <class Error = std::invalid_argument, class Value, class... Texts>
[[nodiscard]] constexpr Value&& required(Value&& value, const Texts&... message) {
  if (!value) [[unlikely]] detail::throwAbsent<Error>(message...);
  return std::forward<Value>(value);
}

}  // namespace marovex::common
