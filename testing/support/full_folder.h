#pragma once
// Test support: a folder on a filesystem of its own that has no room left, so that writes below it fail
// with ENOSPC as on a full disk. A tmpfs of a few kilobytes is mounted over the folder (made when missing)
// and filled; the destructor unmounts it, and the folder shows what it held before. Needs the right to
// mount (root): `mounted()` is false where it is missing, and the test should skip. Header-only.

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <vector>

namespace marovex::testing {

class FullFolder {
 public:
  explicit FullFolder(const std::filesystem::path& folder) : folder_(folder) {
    std::filesystem::create_directories(folder_);
    mounted_ = ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=16k") == 0;
    if (mounted_) fill();
  }
  ~FullFolder() {
    if (mounted_) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  FullFolder(const FullFolder&) = delete;
  FullFolder& operator=(const FullFolder&) = delete;

  bool mounted() const noexcept { return mounted_; }

 private:
  void fill() {
    const std::string filler = (folder_ / ".filler").string();
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return;
    const std::vector<char> block(4096, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    for (size_t size = block.size() / 2; size > 0; size /= 2) {  // the last partial page too
      while (::write(fd, block.data(), size) > 0) {
      }
    }
    ::close(fd);
  }

  std::filesystem::path folder_;
  bool mounted_ = false;
};

}  // namespace marovex::testing
