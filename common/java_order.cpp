#include "common/java_order.h"

#include <cmath>
#include <cstdint>

namespace marovex::common {

namespace {

// The first UTF-16 unit of the code point starting at text[i], or -1 when the bytes there are no valid
// UTF-8 sequence. Supplementary characters answer their high surrogate; two of them with equal high
// surrogates keep their code-point order through their low surrogates, which is code-point order too.
int64_t utf16Key(std::string_view text, size_t i) noexcept {
  const auto byte = [&](size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char lead = byte(i);
  if (lead < 0x80) return lead;
  size_t length = 0;
  uint32_t cp = 0;
  if ((lead & 0xE0) == 0xC0) { length = 2; cp = lead & 0x1F; }
  else if ((lead & 0xF0) == 0xE0) { length = 3; cp = lead & 0x0F; }
  else if ((lead & 0xF8) == 0xF0) { length = 4; cp = lead & 0x07; }
  else return -1;
  if (i + length > text.size()) return -1;
  for (size_t k = 1; k < length; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return -1;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < 0x10000) return cp;
  return 0xD800 + ((cp - 0x10000) >> 10);
}

}  // namespace

int compareDoubleTotal(double a, double b) noexcept {
  if (a < b) return -1;
  if (a > b) return 1;
  const bool nanA = std::isnan(a);
  const bool nanB = std::isnan(b);
  if (nanA || nanB) return nanA == nanB ? 0 : (nanA ? 1 : -1);
  const bool negA = std::signbit(a);
  const bool negB = std::signbit(b);
  return negA == negB ? 0 : (negA ? -1 : 1);  // -0.0 before 0.0
}

int compareUtf16(std::string_view a, std::string_view b) noexcept {
  const size_t common = a.size() < b.size() ? a.size() : b.size();
  size_t i = 0;
  while (i < common && a[i] == b[i]) ++i;
  if (i == common) return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
  // Back up to the start of the code point in which the texts differ (both share its earlier bytes).
  size_t start = i;
  while (start > 0 && (static_cast<unsigned char>(a[start]) & 0xC0) == 0x80) --start;
  const int64_t keyA = utf16Key(a, start);
  const int64_t keyB = utf16Key(b, start);
  if (keyA >= 0 && keyB >= 0 && keyA != keyB) return keyA < keyB ? -1 : 1;
  // Equal first units (both supplementary) or invalid bytes: byte order is code-point order here.
  return static_cast<unsigned char>(a[i]) < static_cast<unsigned char>(b[i]) ? -1 : 1;
}

}  // namespace marovex::common
