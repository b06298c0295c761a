#pragma once
// Idents name files of the application folder, so every reader and writer of a store, the HTTP layer and
// the workers check them here first. An ident may not be empty, ".", "..", longer than 200 bytes, or hold
// "/", "\" or a control character (NUL and the rest below 32, and DEL). Thread-safe.

#include <cstddef>
#include <stdexcept>
#include <string_view>

namespace marovex::web {

inline constexpr size_t MAX_IDENT_BYTES = 200;

bool isSafeIdent(std::string_view ident) noexcept;

// Throws std::invalid_argument naming the ident (escaped, shortened) when it is not safe.
void requireSafeIdent(std::string_view ident);

}  // namespace marovex::web
