#include "common/bzip2.h"

#include <bzlib.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdint>
#include <cstring>
#include <exception>
#include <optional>
#include <thread>
#include <vector>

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

std::string compressInOnePass(std::string_view data) {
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

// Where the library cuts `data` into blocks. It run-length codes the input as it fills a block (runs of 4 to
// 255 equal bytes take 5), and closes the block once that coding reaches its limit; the run just begun then
// opens the next block. Every block but the last ends at the answered offsets.
std::vector<size_t> blockCuts(std::string_view data) {
  constexpr size_t kLimit = 100'000 * kBlockSize100k - 19;
  std::vector<size_t> cuts;
  if (data.size() / 4 * 5 + 5 < kLimit) return cuts;  // the coding grows by a quarter at most
  size_t coded = 0;
  int run = 0;  // length of the run under way
  unsigned current = 256;
  for (size_t i = 0; i < data.size(); ++i) {
    const auto byte = static_cast<unsigned char>(data[i]);
    if (byte == current && run < 255) {
      ++run;
      continue;
    }
    if (current < 256) coded += run <= 3 ? static_cast<size_t>(run) : 5;
    current = byte;
    run = 1;
    if (coded >= kLimit && i + 1 < data.size()) {  // at the input's last byte the block takes it and ends
      cuts.push_back(i);
      coded = 0;
    }
  }
  return cuts;
}

// Reads and writes a stream bit by bit, most significant bit first, as bzip2 packs it.
uint64_t readBits(std::string_view bytes, size_t at, int count) {
  uint64_t value = 0;
  for (int i = 0; i < count; ++i, ++at) {
    value = (value << 1) | ((static_cast<unsigned char>(bytes[at >> 3]) >> (7 - (at & 7))) & 1);
  }
  return value;
}

class BitWriter {
 public:
  explicit BitWriter(size_t reserve) { out_.reserve(reserve); }
  void put(uint64_t value, int count) {
    while (count > 0) {
      const int room = 8 - used_;
      const int take = std::min(room, count);
      const auto bits = static_cast<unsigned>((value >> (count - take)) & ((1u << take) - 1));
      if (used_ == 0) out_.push_back('\0');
      out_.back() = static_cast<char>(static_cast<unsigned char>(out_.back()) | (bits << (room - take)));
      used_ = (used_ + take) & 7;
      count -= take;
    }
  }
  // Copies `count` bits of `from` starting at bit `at`.
  void copy(std::string_view from, size_t at, size_t count) {
    for (; count >= 56; count -= 56, at += 56) put(readBits(from, at, 56), 56);
    put(readBits(from, at, static_cast<int>(count)), static_cast<int>(count));
  }
  std::string take() { return std::move(out_); }

 private:
  std::string out_;
  int used_ = 0;  // bits used in the last byte; 0 when it is full
};

constexpr uint64_t kBlockMagic = 0x314159265359;
constexpr uint64_t kEndMagic = 0x177245385090;

// The bits of the one block of a one-block stream, and its checksum; none when the stream is not laid out
// as expected (the end marker can only be found by trying the at most 7 bits of padding).
struct BlockBits {
  size_t count;
  uint32_t crc;
};
std::optional<BlockBits> blockBitsOf(std::string_view stream) {
  const size_t total = stream.size() * 8;
  if (total < 32 + 80 + 80 || readBits(stream, 32, 48) != kBlockMagic) return std::nullopt;
  const auto crc = static_cast<uint32_t>(readBits(stream, 80, 32));
  std::optional<BlockBits> found;
  for (size_t pad = 0; pad < 8; ++pad) {
    const size_t count = total - 32 - 80 - pad;
    if (readBits(stream, 32 + count, 48) == kEndMagic && readBits(stream, 32 + count + 48, 32) == crc &&
        readBits(stream, total - pad, static_cast<int>(pad)) == 0) {
      if (found) return std::nullopt;
      found = BlockBits{count, crc};
    }
  }
  return found;
}

// What a stream may decode to: the larger of 1.8 MB a block and 1000 times its compressed size. A level-9
// block holds 900 k of run-length coded bytes, and the text this system stores has few long runs, so a
// block decodes to little more than that; text of long runs (a bot's log of "=====") shrinks more, but
// far from a thousandfold. A damaged or tampered block of runs decodes to 46 MB from a few dozen bytes.
constexpr size_t kMaxBlockOutput = 2 * 100'000 * kBlockSize100k;
constexpr size_t kMaxRatio = 1000;

// The blocks in `compressed`: every bit offset where a block's magic number begins. A stray match in the
// packed bits only raises the bound; a block without its magic does not decode at all.
size_t blockCount(std::string_view compressed) {
  size_t count = 0;
  uint64_t window = 0;
  for (size_t i = 0; i < compressed.size(); ++i) {
    window = (window << 8) | static_cast<unsigned char>(compressed[i]);
    if (i < 6) continue;  // 7 bytes hold a 48-bit number at each of the 8 newest bit offsets
    for (int shift = 0; shift < 8; ++shift) count += ((window >> shift) & 0xFFFF'FFFF'FFFF) == kBlockMagic;
  }
  return count;
}

}  // namespace

size_t bzip2OutputCap(std::string_view compressed) {
  return std::max(std::max<size_t>(1, blockCount(compressed)) * kMaxBlockOutput, compressed.size() * kMaxRatio);
}

namespace {

// What is written must read back: text that shrinks beyond the cap is refused rather than stored unreadable.
std::string readable(std::string packed, size_t size) {
  if (size > bzip2OutputCap(packed)) {
    throw Bzip2Error(fmt::format("Cannot compress: {} bytes shrink to {}, more than a read may decode", size,
                                 packed.size()));
  }
  return packed;
}

}  // namespace

std::string bzip2Compress(std::string_view data) {
  if (data.size() > UINT_MAX / 2) throw Bzip2Error(fmt::format("Cannot compress {} bytes in one call", data.size()));
  const std::vector<size_t> cuts = blockCuts(data);
  if (cuts.empty()) return readable(compressInOnePass(data), data.size());
  // Blocks are compressed independently, so each is compressed on a thread of its own as a stream of one
  // block, and the blocks' bits are joined into one stream: the very bytes of one pass over the whole.
  std::vector<std::string_view> pieces;
  size_t from = 0;
  for (const size_t cut : cuts) {
    pieces.push_back(data.substr(from, cut - from));
    from = cut;
  }
  pieces.push_back(data.substr(from));
  std::vector<std::string> streams(pieces.size());
  std::vector<std::exception_ptr> failures(pieces.size());
  std::atomic<size_t> next = 0;
  {
    std::vector<std::jthread> threads(std::min<size_t>(pieces.size(), std::max(1u, std::thread::hardware_concurrency())));
    for (auto& thread : threads) {
      thread = std::jthread([&] {
        for (size_t i; (i = next++) < pieces.size();) {
          try {
            streams[i] = compressInOnePass(pieces[i]);
          } catch (...) {
            failures[i] = std::current_exception();
          }
        }
      });
    }
  }
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  BitWriter out(data.size() / 4);
  out.put(0x425A6839, 32);  // "BZh9"
  uint32_t combined = 0;
  for (const std::string& stream : streams) {
    const std::optional<BlockBits> block = blockBitsOf(stream);
    if (!block) return readable(compressInOnePass(data), data.size());  // never seen; the one pass is always right
    out.copy(stream, 32, block->count);
    combined = ((combined << 1) | (combined >> 31)) ^ block->crc;
  }
  out.put(kEndMagic, 48);
  out.put(combined, 32);
  return readable(out.take(), data.size());
}

std::string bzip2DecompressFirstStream(std::string_view compressed) {
  DecompressStream d;
  d.stream.next_in = const_cast<char*>(compressed.data());
  const size_t cap = bzip2OutputCap(compressed);
  std::string out;
  // bzip2 text of this system shrinks about five to ten times; start near that and double as needed, up to
  // one byte past the cap, which tells that the data decodes to more.
  out.resize(std::min(compressed.size() < 512 ? 4096 : compressed.size() * 8, cap + 1));
  size_t produced = 0;
  size_t consumed = 0;
  for (;;) {
    // The library counts in unsigned int: feed and drain in pieces it can count.
    const size_t inPiece = std::min<size_t>(compressed.size() - consumed, UINT_MAX);
    if (produced == out.size()) out.resize(std::min(out.size() * 2, cap + 1));
    const size_t outPiece = std::min<size_t>(out.size() - produced, UINT_MAX);
    d.stream.next_in = const_cast<char*>(compressed.data() + consumed);
    d.stream.avail_in = static_cast<unsigned int>(inPiece);
    d.stream.next_out = out.data() + produced;
    d.stream.avail_out = static_cast<unsigned int>(outPiece);
    const int code = BZ2_bzDecompress(&d.stream);
    consumed += inPiece - d.stream.avail_in;
    produced += outPiece - d.stream.avail_out;
    if (produced > cap) {
      throw Bzip2Error(fmt::format("Cannot decompress: the bzip2 data decodes to more than the {} bytes its "
                                   "{} compressed bytes may hold",
                                   cap, compressed.size()));
    }
    if (code == BZ_STREAM_END) break;
    if (code != BZ_OK) throw Bzip2Error("Cannot decompress: " + describe(code));
    if (consumed == compressed.size() && d.stream.avail_out != 0) {
      throw Bzip2Error(fmt::format("Cannot decompress: the bzip2 stream ends early after {} bytes", compressed.size()));
    }
  }
  out.resize(produced);
  return out;
}

void bzip2DecompressFirstStreamInPieces(std::string_view compressed, size_t pieceBytes,
                                        const std::function<void(std::string_view)>& take) {
  DecompressStream d;
  std::string out(std::clamp<size_t>(pieceBytes, 1, UINT_MAX), '\0');
  size_t consumed = 0;
  for (;;) {
    const size_t inPiece = std::min<size_t>(compressed.size() - consumed, UINT_MAX);
    d.stream.next_in = const_cast<char*>(compressed.data() + consumed);
    d.stream.avail_in = static_cast<unsigned int>(inPiece);
    d.stream.next_out = out.data();
    d.stream.avail_out = static_cast<unsigned int>(out.size());
    const int code = BZ2_bzDecompress(&d.stream);
    consumed += inPiece - d.stream.avail_in;
    const size_t produced = out.size() - d.stream.avail_out;
    if (code != BZ_OK && code != BZ_STREAM_END) throw Bzip2Error("Cannot decompress: " + describe(code));
    if (produced > 0) take(std::string_view(out.data(), produced));
    if (code == BZ_STREAM_END) return;
    if (consumed == compressed.size() && d.stream.avail_out != 0) {
      throw Bzip2Error(fmt::format("Cannot decompress: the bzip2 stream ends early after {} bytes", compressed.size()));
    }
  }
}

}  // namespace marovex::common
