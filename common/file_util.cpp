/*
 * Reads, appends to, cuts and replaces whole files through POSIX descriptors, turning failures
 * into exceptions that name the path. New content is written to a temporary sibling, flushed, and
 * then published by rename or hard link, so readers of the target name do not see half-written
 * content. Appends and cuts work in place, using the file size or the last terminator as the
 * boundary of what is complete. Descriptors are closed by a scope guard, except where the result
 * of close has to be checked.
 */
#include "common/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <stdexcept>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace marovex::common {

namespace {

// Shared by the threads of the process, so no two calls get the same number; the process id in the
// name separates processes.
std::atomic<uint64_t> temporarySequence{0};

// The error code comes in as an argument, so it is read before the formatting here can change
// errno.
[[noreturn]] void fail(int error, std::string_view what, const std::filesystem::path& path) {
  throw std::system_error(error, std::generic_category(), fmt::format("{} {}", what, path.string()));
}

// Closes the descriptor on every way out.
class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const noexcept { return fd_; }
  // Leaves -1 behind, so the destructor does not close the number again, which another thread may
  // have been given by then.
  int release() noexcept { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

void writeAll(int fd, std::string_view content, const std::filesystem::path& path) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "cannot write", path);
    }
    // A write may take fewer bytes than offered; the loop goes on with the rest.
    content.remove_prefix(static_cast<size_t>(n));
  }
}

// Writes at explicit offsets and leaves the descriptor's own position alone.
void writeAllAt(int fd, std::string_view content, uint64_t offset, const std::filesystem::path& path) {
  while (!content.empty()) {
    const ssize_t n = ::pwrite(fd, content.data(), content.size(), static_cast<off_t>(offset));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "cannot write", path);
    }
    // No progress with bytes still to write would otherwise repeat forever.
    if (n == 0) fail(EIO, "cannot write", path);
    content.remove_prefix(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
}

// Reads up to `want` bytes from `offset`; answers how many came before the end of the file.
size_t readAt(int fd, char* out, size_t want, uint64_t offset, const std::filesystem::path& path) {
  size_t got = 0;
  while (got < want) {
    const ssize_t n = ::pread(fd, out + got, want - got, static_cast<off_t>(offset + got));
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "cannot read", path);
    }
    // End of file: the caller sees a count below `want` and decides whether that is an error.
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return got;
}

uint64_t sizeOf(int fd, const std::filesystem::path& path) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) fail(errno, "cannot read", path);
  return static_cast<uint64_t>(info.st_size);
}

}  // namespace

std::filesystem::path uniqueTemporarySibling(const std::filesystem::path& path, std::string_view extension) {
  auto sibling = path;
  // For "a.csv", process 4242, number 0 and extension ".tmp" this gives "a.csv.4242-0.tmp". It
  // stays in the same folder, hence normally on the same file system, which rename and link
  // require.
  sibling += fmt::format(".{}-{}{}", ::getpid(), temporarySequence.fetch_add(1), extension);
  return sibling;
}

namespace {

// Writes `content` to a new temporary sibling of `path`, flushed to disk, and hands it to `publish`, which
// puts it in place and answers what the caller answers; the temporary is gone afterwards either way.
template <class Publish>
auto writeThenPublish(const std::filesystem::path& path, std::string_view content, Publish&& publish) {
  const auto temporary = uniqueTemporarySibling(path);
  // O_EXCL makes an existing file of that name an error instead of overwriting it.
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) fail(errno, "cannot create", temporary);
  try {
    writeAll(fd.get(), content, temporary);
    // Flushed before publishing, so that the final name is not given to content that has yet to
    // reach the disk.
    if (::fsync(fd.get()) != 0) fail(errno, "cannot flush", temporary);
    // A late write error can still surface in close, so it is checked before `publish` runs.
    if (::close(fd.release()) != 0) fail(errno, "cannot close", temporary);
    return publish(temporary);
  } catch (...) {
    // A failed removal must not replace the exception being passed on.
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

}  // namespace

void replaceFileAtomically(const std::filesystem::path& path, std::string_view content) {
  writeThenPublish(path, content, [&](const std::filesystem::path& temporary) {
    // After success the temporary name no longer exists, so there is nothing left to remove.
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail(errno, "cannot rename into", path);
  });
}

bool createFileIfAbsent(const std::filesystem::path& path, std::string_view content) {
  // Saves writing the content when the file is already there. The link below decides races: of two
  // callers that both get past this line, one creates the file and the other gets false.
  if (std::filesystem::exists(path)) return false;
  return writeThenPublish(path, content, [&](const std::filesystem::path& temporary) {
    // A hard link, unlike a rename, refuses to replace a file that appeared meanwhile.
    const bool created = ::link(temporary.c_str(), path.c_str()) == 0;
    if (!created && errno != EEXIST) fail(errno, "cannot create", path);
    ::unlink(temporary.c_str());
    return created;
  });
}

// Returns the offset at which the record begins. With 100 bytes present, a record that fails after
// 8 bytes is cut back from 108 to 100. Appends to one file must not overlap, since both would
// start at the same size.
uint64_t appendWithRollback(const std::filesystem::path& path, std::string_view record) {
  FileDescriptor fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
  if (fd.get() < 0) fail(errno, "cannot open", path);
  const uint64_t start = sizeOf(fd.get(), path);
  try {
    writeAllAt(fd.get(), record, start, path);
  } catch (...) {
    [[maybe_unused]] const int ignored = ::ftruncate(fd.get(), static_cast<off_t>(start));
    throw;
  }
  if (::close(fd.release()) != 0) {
    // Saved first, because the truncate below may overwrite errno.
    const int error = errno;
    // The descriptor is already given up, so the file is cut by its path.
    [[maybe_unused]] const int ignored = ::truncate(path.c_str(), static_cast<off_t>(start));
    fail(error, "cannot close", path);
  }
  return start;
}

// The length up to and with the last terminator of the open file of `size` bytes, scanning backwards.
uint64_t completeLength(int fd, uint64_t size, char terminator, const std::filesystem::path& path) {
  char chunk[4096];
  // A file of 10,000 bytes is read as 5904 to 10,000, then 1808 to 5904, then 0 to 1808, stopping
  // at the first chunk that holds a terminator.
  for (uint64_t end = size; end > 0;) {
    const uint64_t begin = end > sizeof chunk ? end - sizeof chunk : 0;
    const size_t want = static_cast<size_t>(end - begin);
    if (readAt(fd, chunk, want, begin, path) != want) fail(EIO, "cannot read", path);
    // k is one past the byte looked at, so the unsigned counter can stop at 0 and begin + k
    // already includes the terminator: "ab\ncd" gives 3.
    for (size_t k = want; k > 0; --k) {
      if (chunk[k - 1] == terminator) return begin + k;
    }
    end = begin;
  }
  // Without a terminator nothing is complete, and cutAfterLast then empties the file.
  return 0;
}

TerminatedLength terminatedLength(const std::filesystem::path& path, char terminator) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail(errno, "cannot open", path);
  TerminatedLength length;
  length.size = sizeOf(fd.get(), path);
  length.complete = completeLength(fd.get(), length.size, terminator, path);
  return length;
}

uint64_t cutAfterLast(const std::filesystem::path& path, char terminator) {
  FileDescriptor fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
  if (fd.get() < 0) {
    // A missing file has nothing to cut, so it answers 0 like a complete one.
    if (errno == ENOENT) return 0;
    fail(errno, "cannot open", path);
  }
  const uint64_t size = sizeOf(fd.get(), path);
  const uint64_t keep = completeLength(fd.get(), size, terminator, path);
  if (keep == size) return 0;
  if (::ftruncate(fd.get(), static_cast<off_t>(keep)) != 0) fail(errno, "cannot truncate", path);
  // The number of bytes removed: 2 for "ab\ncd" cut after its newline.
  return size - keep;
}

// `length` must end just behind a newline. The views given to `each` exclude the newline and are
// valid during the call only, as the buffer is shifted and resized afterwards.
void forEachLine(const std::filesystem::path& path, uint64_t length,
                 const std::function<void(std::string_view line, uint64_t offset)>& each) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail(errno, "cannot open", path);
  constexpr size_t kChunk = size_t{4} << 20;
  std::string buffer;
  uint64_t bufferStart = 0;  // file offset of buffer[0]
  uint64_t read = 0;
  while (read < length) {
    // Keep the unfinished line at the front and fill up behind it; a line longer than a chunk grows it.
    const size_t kept = buffer.size();
    const size_t want = static_cast<size_t>(std::min<uint64_t>(length - read, kChunk));
    buffer.resize(kept + want);
    if (readAt(fd.get(), buffer.data() + kept, want, read, path) != want) {
      fail(EIO, "cannot read (the file shrank)", path);
    }
    read += want;
    size_t start = 0;
    for (size_t end; (end = buffer.find('\n', start)) != std::string::npos; start = end + 1) {
      each(std::string_view(buffer.data() + start, end - start), bufferStart + start);
    }
    // If "abc\nde" is followed by "f\n", "de" stays with bufferStart 4, and the next round reports
    // "def" at offset 4.
    buffer.erase(0, start);
    bufferStart += start;
  }
  // Reported after the finished lines have already been passed to `each`.
  if (!buffer.empty()) fail(EINVAL, "cannot read lines (the last one is not ended)", path);
}

std::string readRange(const std::filesystem::path& path, uint64_t offset, uint64_t length) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail(errno, "cannot open", path);
  const uint64_t size = sizeOf(fd.get(), path);
  // Subtracting avoids the overflow that offset + length could have, and the first test keeps the
  // difference from wrapping. Of 100 bytes, offset 90 with length 11 fails; offset 100 with length
  // 0 gives an empty string.
  if (offset > size || length > size - offset) {
    throw std::out_of_range(fmt::format("{} bytes at offset {} lie outside {} of {} bytes", length, offset, path.string(), size));
  }
  std::string bytes(static_cast<size_t>(length), '\0');
  const size_t got = readAt(fd.get(), bytes.data(), bytes.size(), offset, path);
  // The file can shrink between the size check and the read.
  if (got != bytes.size()) {
    throw std::out_of_range(fmt::format("{} ended at {} bytes while reading", path.string(), offset + got));
  }
  return bytes;
}

NotRegularFileError::NotRegularFileError(const std::filesystem::path& path)
    : std::system_error(EINVAL, std::generic_category(), "not a regular file " + path.string()) {}

std::string readWholeFile(const std::filesystem::path& path, size_t spareCapacity, FileKinds kinds) {
  const bool regularOnly = kinds == FileKinds::regularOnly;
  // Without waiting for a writer, should the path be a FIFO; reads of a regular file are not affected.
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | (regularOnly ? O_NONBLOCK : 0)));
  if (fd.get() < 0) fail(errno, "cannot open", path);
  struct stat info {};
  // Asks the open descriptor, not the path, so the type checked is that of the very file being
  // read.
  if (::fstat(fd.get(), &info) != 0) fail(errno, "cannot read", path);
  if (regularOnly && !S_ISREG(info.st_mode)) throw NotRegularFileError(path);
  std::string bytes;
  // One byte more than the size seen, so that the end shows without growing; spare room for parsers.
  bytes.reserve(static_cast<size_t>(info.st_size) + 1 + spareCapacity);
  bytes.resize(static_cast<size_t>(info.st_size) + 1);
  size_t filled = 0;
  for (;;) {
    // A read into zero bytes of room would return 0 and pass for the end of the file. The size
    // starts at 1 or more, so doubling makes room even when the reported size is 0.
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);  // the file grew meanwhile
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "cannot read", path);
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  // Shrinking keeps the capacity, so the spare room reserved above remains.
  bytes.resize(filled);
  return bytes;
}

}  // namespace marovex::common
