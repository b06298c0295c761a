#include "common/bzip2.h"

#include <bzlib.h>

#include <climits>
#include <cstring>

#include <fmt/format.h>

namespace marovex::common {

namespace {

constexpr int kBlockSize100k = 9;

std::string describe(int code) {
  switch (code) {
    case BZ_DATA_ERROR_MAGIC: return "not bzip2 data";
    case BZ_DATA_ERROR: return "damaged bzip2 data";
    case BZ_MEM_ERROR: return "out of memory";
    case BZ_PARAM_ERROR: return "bad parameters";
    default: return fmt::format("bzip2 error {}", code);
  }
}

// Ends the library's stream state on every way out.
struct DecompressStream {
  bz_stream stream{};
  DecompressStream() {
    const int code = BZ2_bzDecompressInit(&stream, 0, 0);
    if (code != BZ_OK) throw Bzip2Error("Cannot start bzip2 decompression: " + describe(code));
  }
  ~DecompressStream() { BZ2_bzDecompressEnd(&stream); }
  DecompressStream(const DecompressStream&) = delete;
  DecompressStream& operator=(const DecompressStream&) = delete;
};

}  // namespace

std::string bzip2Compress(std::string_view data) {
  if (data.size() > UINT_MAX / 2) throw Bzip2Error(fmt::format("Cannot compress {} bytes in one call", data.size()));
  // The library's documented worst case: 1 % larger plus 600 bytes.
  const size_t bound = data.size() + data.size() / 100 + 601;
  std::string out(bound, '\0');
  auto outLength = static_cast<unsigned int>(bound);
  const int code = BZ2_bzBuffToBuffCompress(out.data(), &outLength, const_cast<char*>(data.data()),
                                            static_cast<unsigned int>(data.size()), kBlockSize100k, 0, 0);
  if (code != BZ_OK) throw Bzip2Error("Cannot compress: " + describe(code));
  out.resize(outLength);
  return out;
}

std::string bzip2DecompressFirstStream(std::string_view compressed) {
  DecompressStream d;
  d.stream.next_in = const_cast<char*>(compressed.data());
  std::string out;
  // bzip2 text of this system shrinks about five to ten times; start near that and double as needed.
  out.resize(compressed.size() < 512 ? 4096 : compressed.size() * 8);
  size_t produced = 0;
  size_t consumed = 0;
  for (;;) {
    // The library counts in unsigned int: feed and drain in pieces it can count.
    const size_t inPiece = std::min<size_t>(compressed.size() - consumed, UINT_MAX);
    if (produced == out.size()) out.resize(out.size() * 2);
    const size_t outPiece = std::min<size_t>(out.size() - produced, UINT_MAX);
    d.stream.next_in = const_cast<char*>(compressed.data() + consumed);
    d.stream.avail_in = static_cast<unsigned int>(inPiece);
    d.stream.next_out = out.data() + produced;
    d.stream.avail_out = static_cast<unsigned int>(outPiece);
    const int code = BZ2_bzDecompress(&d.stream);
    consumed += inPiece - d.stream.avail_in;
    produced += outPiece - d.stream.avail_out;
    if (code == BZ_STREAM_END) break;
    if (code != BZ_OK) throw Bzip2Error("Cannot decompress: " + describe(code));
    if (consumed == compressed.size() && d.stream.avail_out != 0) {
      throw Bzip2Error(fmt::format("Cannot decompress: the bzip2 stream ends early after {} bytes", compressed.size()));
    }
  }
  out.resize(produced);
  return out;
}

}  // namespace marovex::common
