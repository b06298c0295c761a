#pragma once
// The orders Java's standard comparisons give, for values whose stored order readers rely on: doubles in
// their total order (-0.0 before 0.0, NaN after every other value and equal to itself) and texts by their
// UTF-16 code units (so characters beyond U+FFFF sort between U+D7FF and U+E000). Each answers a negative
// number, 0 or a positive number. Thread-safe.

#include <string_view>

namespace marovex::common {

int compareDoubleTotal(double a, double b) noexcept;

// Texts held as UTF-8; bytes that are not valid UTF-8 compare by their byte values from there on.
int compareUtf16(std::string_view a, std::string_view b) noexcept;

}  // namespace marovex::common
