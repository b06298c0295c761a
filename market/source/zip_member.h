#pragma once
// Extraction of one member of a ZIP archive (the exchange's daily archive holds one CSV file) into a file
// of its own. Stateless; any thread, one archive each.

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace marovex::market {

// The member cannot be had: the archive is corrupt or lacks it, or the file cannot be written. `cause` is
// the short reason ("archive ZIP is corrupt", "cannot write a temporary file"); the message says it in full.
class ZipMemberError : public std::runtime_error {
 public:
  ZipMemberError(std::string cause, const std::string& message)
      : std::runtime_error(message), cause_(std::move(cause)) {}
  const std::string& cause() const noexcept { return cause_; }

 private:
  std::string cause_;
};

// Writes the member `member` of the archive at `zipPath` to `outPath` (replaced when it exists). Messages
// name the archive by `zipName`.
void extractZipMember(const std::filesystem::path& zipPath, const std::string& zipName, const std::string& member,
                      const std::filesystem::path& outPath);

}  // namespace marovex::market
