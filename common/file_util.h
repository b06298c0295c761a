#pragma once
// Whole-file helpers. A file is replaced by writing a temporary file in the same folder, flushing it to
// disk and renaming it over the old one, so that a reader sees the old content or the new, never a part.
// Failures throw std::system_error naming the path; a failed replace removes its temporary file.
// Safe from many threads: temporary names are unique per process, thread and call.

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace marovex::common {

// A path in the folder of `path` that no other call of any process uses: path + "." + pid + "-" + sequence
// + extension (".tmp" unless given).
std::filesystem::path uniqueTemporarySibling(const std::filesystem::path& path, std::string_view extension = ".tmp");

// Replaces `path` with `content`; the parent folder must exist.
void replaceFileAtomically(const std::filesystem::path& path, std::string_view content);

// The whole file's bytes; `spareCapacity` bytes of capacity beyond them (padding a parser may read).
std::string readWholeFile(const std::filesystem::path& path, size_t spareCapacity = 0);

}  // namespace marovex::common
