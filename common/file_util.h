#pragma once
// File helpers. A file is replaced by writing a temporary file in the same folder, flushing it to disk and
// renaming it over the old one, so that a reader sees the old content or the new, never a part. A record is
// appended in one write, and a failed or short write is cut back off, so the file keeps only whole records.
// Failures throw std::system_error naming the path; a failed replace removes its temporary file.
// Safe from many threads: temporary names are unique per process, thread and call. Callers serialise
// appends to one file and cuts of it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace marovex::common {

// A path in the folder of `path` that no other call of any process uses: path + "." + pid + "-" + sequence
// + extension (".tmp" unless given).
std::filesystem::path uniqueTemporarySibling(const std::filesystem::path& path, std::string_view extension = ".tmp");

// Replaces `path` with `content`; the parent folder must exist.
void replaceFileAtomically(const std::filesystem::path& path, std::string_view content);

// Creates `path` with `content` unless it exists; answers whether it did. Another writer never sees a
// part of the content, and an existing file (even one made meanwhile) is left as it is.
bool createFileIfAbsent(const std::filesystem::path& path, std::string_view content);

// Appends `record` at the end of `path` in one write, creating the file when missing (its folder must
// exist); answers the file's length just before the append, where the record now begins. A failed or short
// write truncates the file back to that length before it throws.
uint64_t appendWithRollback(const std::filesystem::path& path, std::string_view record);

// The size of `path` and its length up to and with its last `terminator` byte (0 when it has none): the
// bytes before `complete` are whole records, those after it a record torn by a crash.
struct TerminatedLength {
  uint64_t complete = 0;
  uint64_t size = 0;
};
TerminatedLength terminatedLength(const std::filesystem::path& path, char terminator);

// Cuts off whatever follows the last `terminator` byte of `path` (a record torn by a crash); a file without
// any terminator becomes empty. Answers the number of bytes cut; a missing file cuts nothing.
uint64_t cutAfterLast(const std::filesystem::path& path, char terminator);

// Hands every line of the first `length` bytes of `path` to `each`, without its line feed, with the offset
// where it begins. `length` must end a line (terminatedLength's `complete`); a few megabytes are read at a
// time, so memory does not grow with the file.
void forEachLine(const std::filesystem::path& path, uint64_t length,
                 const std::function<void(std::string_view line, uint64_t offset)>& each);

// Exactly `length` bytes of `path` from byte `offset`; the range is checked against the file's size before
// anything is allocated, and one that does not lie inside the file throws std::out_of_range.
std::string readRange(const std::filesystem::path& path, uint64_t offset, uint64_t length);

// A read of a file that is not a regular one (a folder, FIFO, device or socket) where only regular files are
// taken: such a file could block the reader or never end.
class NotRegularFileError : public std::system_error {
 public:
  explicit NotRegularFileError(const std::filesystem::path& path);
};

enum class FileKinds { any, regularOnly };

// The whole file's bytes; `spareCapacity` bytes of capacity beyond them (padding a parser may read). With
// FileKinds::regularOnly anything but a regular file throws NotRegularFileError, and opening never waits.
std::string readWholeFile(const std::filesystem::path& path, size_t spareCapacity = 0,
                          FileKinds kinds = FileKinds::any);

}  // namespace marovex::common
