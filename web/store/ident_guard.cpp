#include "web/store/ident_guard.h"

#include <algorithm>
#include <string>

#include "common/json_writer.h"

namespace marovex::web {

bool isSafeIdent(std::string_view ident) noexcept {
  if (ident.empty() || ident.size() > MAX_IDENT_BYTES || ident == "." || ident == "..") return false;
  return std::none_of(ident.begin(), ident.end(), [](char c) {
    const auto byte = static_cast<unsigned char>(c);
    return c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F;
  });
}

void requireSafeIdent(std::string_view ident) {
  if (isSafeIdent(ident)) return;
  // The ident is outside input: show it escaped and short, so a log line or an answer stays one clean line.
  std::string shown;
  common::JsonWriter::appendEscaped(shown, ident.substr(0, 80));  // in quotes
  if (ident.size() > 80) shown.insert(shown.size() - 1, "...");
  throw std::invalid_argument("Invalid ident " + shown + ": an ident is 1 to 200 bytes without \"/\", \"\\\" or control "
                              "characters, and not \".\" or \"..\"");
}

}  // namespace marovex::web
