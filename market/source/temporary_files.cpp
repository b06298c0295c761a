/*
 * Hands out unique paths below the data folder and records each one, so that the destructor can
 * remove whatever was created there.
 */
#include "market/source/temporary_files.h"

#include <string>
#include <system_error>

#include "common/file_util.h"
#include "market/source/working_folder.h"

namespace marovex::market {

TemporaryFiles::~TemporaryFiles() {
  for (const auto& path : paths_) {
    // The error code keeps the destructor from throwing; a path where no file exists is no error.
    std::error_code ignored;
    std::filesystem::remove(path, ignored);
  }
}

std::filesystem::path TemporaryFiles::make(std::string_view folder, std::string_view key,
                                           std::string_view extension) {
  std::string name(folder);
  name += key;
  const std::filesystem::path base(WorkingFolder::pathOf(name));
  std::filesystem::create_directories(base.parent_path());
  return paths_.emplace_back(common::uniqueTemporarySibling(base, extension));
}

}  // namespace marovex::market
