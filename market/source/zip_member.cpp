/*
 * Copies one archive member to disk through a fixed 64 KiB buffer, so memory use does not grow
 * with the member's size. The archive, the member and the output are opened in that order, so a
 * corrupt archive or a missing member is reported before an existing output file is truncated.
 */
#include "market/source/zip_member.h"

#include <zip.h>

#include <fstream>
#include <memory>

#include <fmt/format.h>

namespace marovex::market {

void extractZipMember(const std::filesystem::path& zipPath, const std::string& zipName, const std::string& member,
                      const std::filesystem::path& outPath) {
  int error = 0;
  zip_t* archive = zip_open(zipPath.c_str(), ZIP_RDONLY, &error);
  if (archive == nullptr) {
    zip_error_t details;
    // A failed zip_open leaves only a code, so the text is built from a temporary zip_error_t and
    // copied before zip_error_fini releases it.
    zip_error_init_with_code(&details, error);
    const std::string message = zip_error_strerror(&details);
    zip_error_fini(&details);
    throw ZipMemberError("archive ZIP is corrupt", fmt::format("archive ZIP {} is corrupt: {}", zipName, message));
  }
  // Declared before fileCloser and so destroyed after it: the member is closed while its archive
  // is still open.
  std::unique_ptr<zip_t, decltype(&zip_discard)> closer(archive, &zip_discard);
  zip_file_t* file = zip_fopen(archive, member.c_str(), 0);
  if (file == nullptr) {
    throw ZipMemberError("archive ZIP has no member " + member,
                         fmt::format("archive ZIP {} has no member {}", zipName, member));
  }
  std::unique_ptr<zip_file_t, decltype(&zip_fclose)> fileCloser(file, &zip_fclose);
  std::ofstream out(outPath, std::ios::binary | std::ios::trunc);
  if (!out) throw ZipMemberError("cannot write a temporary file", "cannot create " + outPath.string());
  char buffer[1 << 16];
  for (;;) {
    const zip_int64_t n = zip_fread(file, buffer, sizeof buffer);
    if (n < 0) {
      throw ZipMemberError("archive ZIP is corrupt",
                           fmt::format("archive ZIP {} is corrupt: cannot read its member {}: {}", zipName, member,
                                       zip_file_strerror(file)));
    }
    if (n == 0) break;
    out.write(buffer, static_cast<std::streamsize>(n));
  }
  // Failed writes in the loop leave the stream in a failed state, and the flush brings out errors
  // on data still buffered, so one check here covers both.
  out.flush();
  if (!out) throw ZipMemberError("cannot write a temporary file", "cannot write " + outPath.string());
}

}  // namespace marovex::market
