#include "common/file_util.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace marovex::common {

namespace {

std::atomic<uint64_t> temporarySequence{0};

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
    content.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace

std::filesystem::path uniqueTemporarySibling(const std::filesystem::path& path, std::string_view extension) {
  auto sibling = path;
  sibling += fmt::format(".{}-{}{}", ::getpid(), temporarySequence.fetch_add(1), extension);
  return sibling;
}

void replaceFileAtomically(const std::filesystem::path& path, std::string_view content) {
  const auto temporary = uniqueTemporarySibling(path);
  FileDescriptor fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
  if (fd.get() < 0) fail(errno, "cannot create", temporary);
  try {
    writeAll(fd.get(), content, temporary);
    if (::fsync(fd.get()) != 0) fail(errno, "cannot flush", temporary);
    if (::close(fd.release()) != 0) fail(errno, "cannot close", temporary);
    if (::rename(temporary.c_str(), path.c_str()) != 0) fail(errno, "cannot rename into", path);
  } catch (...) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
    throw;
  }
}

std::string readWholeFile(const std::filesystem::path& path, size_t spareCapacity) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) fail(errno, "cannot open", path);
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) fail(errno, "cannot read", path);
  std::string bytes;
  // One byte more than the size seen, so that the end shows without growing; spare room for parsers.
  bytes.reserve(static_cast<size_t>(info.st_size) + 1 + spareCapacity);
  bytes.resize(static_cast<size_t>(info.st_size) + 1);
  size_t filled = 0;
  for (;;) {
    if (filled == bytes.size()) bytes.resize(bytes.size() * 2);  // the file grew meanwhile
    const ssize_t n = ::read(fd.get(), bytes.data() + filled, bytes.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno, "cannot read", path);
    }
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  bytes.resize(filled);
  return bytes;
}

}  // namespace marovex::common
