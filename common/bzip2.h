#pragma once
// One bzip2 stream in memory: compress a buffer into one complete stream (900 k blocks, the "BZh9" header),
// and decompress the first stream of a buffer, ignoring whatever follows it (a file of streams end to end
// is read one stream at a time). Failures throw Bzip2Error saying what was wrong. Thread-safe.
//
// Input of more than one block is compressed a block per thread (threads of its own, at most one per core,
// ended before it returns); the bytes are those of the library's one pass over the whole.

#include <cstddef>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace marovex::common {

class Bzip2Error : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Fails, rather than write what would not read back, for text that shrinks beyond bzip2OutputCap.
std::string bzip2Compress(std::string_view data);

// The most that `compressed` may decode to: the larger of 1.8 MB (twice a level-9 block) for each block it
// holds and 1000 times its size.
size_t bzip2OutputCap(std::string_view compressed);

// The bytes of the first stream in `compressed`; fails when they are not bzip2 data, are damaged, the
// stream ends before its end marker, or it decodes to more than bzip2OutputCap (a damaged or tampered
// block).
std::string bzip2DecompressFirstStream(std::string_view compressed);

// The same bytes handed to `take` in pieces of at most `pieceBytes` as they come out, so that a large
// text is never held whole. Fails as bzip2DecompressFirstStream does, possibly after some pieces.
void bzip2DecompressFirstStreamInPieces(std::string_view compressed, size_t pieceBytes,
                                        const std::function<void(std::string_view)>& take);

}  // namespace marovex::common
