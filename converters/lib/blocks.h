// The block machinery shared by the three formats: plain images cut into
// fixed-size blocks (frames, for DAX), encoded or decoded on worker threads
// through the ordered pipeline, handed back to the format code in order.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "orvanel/codec.h"

namespace orvanel::codec {

// Where one block's bytes sit inside a batch buffer.
struct Piece {
    uint32_t at = 0;
    uint32_t len = 0;
    bool plain = false;  // stored as it is, not compressed
};

// Bytes a decoder may read past the end of a block's stored bytes and write
// past the end of its plain bytes: a fast decoder then need not slow down
// near the end of each block. The batch buffers have this room.
constexpr size_t kDecodeSlack = 1024;

// A batch's bytes. Unlike a vector, resizing leaves new bytes unset (every
// byte is written before it is read, and batches are resized for every
// fill), and kDecodeSlack bytes past the end are always there to use.
class ByteBuffer {
  public:
    uint8_t* data() { return bytes_.get(); }
    const uint8_t* data() const { return bytes_.get(); }
    size_t size() const { return size_; }
    void resize(size_t n) {
        if (n + kDecodeSlack > room_) {
            size_t room = std::max(n + kDecodeSlack, room_ + room_ / 2);
            std::unique_ptr<uint8_t[]> bigger(new uint8_t[room]);
            if (size_) std::memcpy(bigger.get(), bytes_.get(), std::min(size_, n));
            bytes_ = std::move(bigger);
            room_ = room;
        }
        size_ = n;
    }
    void assign(size_t n, uint8_t value) {
        resize(n);
        std::memset(data(), value, n);
    }

  private:
    std::unique_ptr<uint8_t[]> bytes_;
    size_t size_ = 0, room_ = 0;
};

// A run of consecutive blocks on its way through the pipeline.
struct Batch {
    uint64_t first = 0;  // number of the first block
    uint32_t count = 0;  // blocks in the batch; 0 ends the run
    ByteBuffer in;
    std::vector<Piece> in_pieces;
    ByteBuffer out;
    std::vector<Piece> out_pieces;
    // Set by a worker that fails: the block and a short reason.
    uint64_t bad_block = 0;
    const char* bad_why = nullptr;
    Errc bad_code = Errc::ok;
};

// A worker's compressor; each worker thread owns one.
class Encoder {
  public:
    virtual ~Encoder() = default;
    // The most bytes encode() may write for n plain bytes.
    virtual size_t bound(size_t n) const = 0;
    // Encodes block `index` (n plain bytes) into out, which has room for
    // bound(n) bytes. Returns the encoded size, 0 to store the block plain,
    // or kEncodeFailed.
    virtual size_t encode(uint64_t index, const uint8_t* in, size_t n, uint8_t* out) = 0;
};
constexpr size_t kEncodeFailed = size_t(-1);

struct EncodePlan {
    uint64_t image_size = 0;
    uint32_t block_size = 2048;
    uint32_t align = 1;  // each stored block is padded with zeros to a multiple of this
    unsigned threads = 0;
    const char* unit = "block";  // how messages name a block
    // Called once on each worker thread; nullptr means out of memory.
    std::function<std::unique_ptr<Encoder>()> make_encoder;
    std::function<void(uint64_t done)> progress;
    // Sees the plain image in order (for checksums), as soon as it can,
    // from one thread of the run at a time; may be empty.
    std::function<void(const uint8_t* data, size_t n)> on_plain;
};

// Reads the plain image and encodes it block by block. `drain` receives the
// batches in order; out_pieces give each block's stored bytes (padding
// included in len) and whether it is stored plain; `in` holds the plain bytes.
Error encode_image(Source& iso, const EncodePlan& plan,
                   const std::function<Error(const Batch&)>& drain);

// DAX and JSO keep 32-bit positions: neither the plain image nor the file
// may reach 4 GiB.
constexpr uint64_t kMax32BitFile = 0xffffffffu;

// too_large when a plain image of `size` bytes is too large for such a
// format (`format` names it in the message).
Error check_image_below_4gib(uint64_t size, const char* format);

// Writes one batch of such a format at `pos` and moves `pos` past it; first
// `record(piece, position)` notes where each block starts (the format's
// tables). A file that would pass 4 GiB is too_large, and nothing of the
// batch is recorded or written.
Error write_batch_below_4gib(Sink& out, const Batch& b, uint64_t& pos, const char* format,
                             const std::function<Error(const Piece&, uint32_t)>& record);

// One block for a decoder: len stored bytes at in, n plain bytes at out.
struct DecodeJob {
    const uint8_t* in;
    size_t len;
    uint8_t* out;
    size_t n;
};

// How far a list of blocks got: how many of its first blocks are whole, and
// why the one after them is not (nullptr when all are).
struct DecodeReach {
    size_t done = 0;
    const char* why = nullptr;
};

// A worker's decompressor; each worker thread owns one.
class Decoder {
  public:
    virtual ~Decoder() = default;
    // Decodes len stored bytes into exactly n plain bytes. Returns nullptr,
    // or a short reason when the data is corrupt. It may read up to
    // kDecodeSlack bytes past in + len and write as many past out + n, but a
    // block whose data runs past its len stored bytes is corrupt.
    virtual const char* decode(const uint8_t* in, size_t len, uint8_t* out, size_t n) = 0;
    // Whether decode_lists() is faster than decode() on each block.
    virtual bool decodes_lists() const { return false; }
    // Two lists of blocks at once, each block as decode() would; a list
    // stops at its first block that is not whole, and the other goes on. A
    // block's output, with the kDecodeSlack bytes after it, may overlap only
    // the outputs of the blocks after it in its own list.
    virtual void decode_lists(const DecodeJob* a, size_t na, const DecodeJob* b, size_t nb,
                              DecodeReach& ra, DecodeReach& rb) {
        auto one_list = [this](const DecodeJob* jobs, size_t n, DecodeReach& r) {
            r = DecodeReach{};
            for (; r.done < n; ++r.done) {
                const DecodeJob& j = jobs[r.done];
                if ((r.why = decode(j.in, j.len, j.out, j.n))) return;
            }
        };
        one_list(a, na, ra);
        one_list(b, nb, rb);
    }
};

// Decodes a batch's compressed blocks jobs[0, n), whose outputs lie in order
// in one buffer, in two lists at once (decode_lists): those up to half the
// stored bytes, and the rest. The blocks of the first list whose slack would
// reach the second list's first are decoded apart and copied into place.
// Returns how many of the first blocks are whole, and why the next is not
// (nullptr when all are). Bytes of the buffer that are no block's output,
// up to kDecodeSlack past each, may be written over: the plain blocks go in
// after.
DecodeReach decode_in_two_lists(Decoder& dec, DecodeJob* jobs, size_t n, ByteBuffer& apart);

// Where a block lies in the compressed file: `len` bytes at `pos` are what
// the decoder gets (a plain block's len is its plain size).
struct BlockRef {
    uint64_t pos = 0;
    uint32_t len = 0;
    bool plain = false;
};

// The format's index, checked entry by entry.
class BlockLocator {
  public:
    virtual ~BlockLocator() = default;
    virtual Error locate(uint64_t block, uint32_t plain_size, BlockRef& ref) = 0;
};

struct DecodePlan {
    uint64_t image_size = 0;
    uint32_t block_size = 2048;
    unsigned threads = 0;
    const char* unit = "block";  // how messages name a block
    std::function<std::unique_ptr<Decoder>()> make_decoder;
    std::function<void(uint64_t done)> progress;
    // Sees the plain image in order (for checksums), as soon as it can,
    // from one thread of the run at a time; may be empty.
    std::function<void(const uint8_t* data, size_t n)> on_plain;
};

// Decodes every block that `where` locates and writes the plain image to
// `iso` from offset 0.
Error decode_image(Source& image, BlockLocator& where, const DecodePlan& plan, Sink& iso);

// Stored bytes a reader looks at for a compressed block of n plain bytes:
// enough for any sane encoder's worst case; anything past it is padding.
inline uint32_t max_stored_len(uint32_t n) {
    return n + n / 8 + 64;
}

// How a run cuts its blocks into batches, and on how many threads.
struct BatchSizing {
    uint32_t blocks_per_batch = 1;
    unsigned threads = 1;
};

// All batches in flight together hold at most this much plain data, whatever
// the number of threads and the block size.
constexpr uint64_t kPlainBytesInFlight = 8u << 20;

// A batch holds at most this much plain data. While a core works on a batch,
// its plain bytes, its compressed bytes and the pages that writing it fills
// stay in that core's own cache (L2, 512 KiB and more on current x86
// processors). With 256 KiB batches they did not, and a decode on two cores
// took more user time than on one; smaller than 64 KiB, the read, the write
// and the pipeline's turn per batch cost more than the cache saves
// (bench/README.md).
constexpr uint64_t kMaxBatchBytes = 64u << 10;

// Batches of at most kMaxBatchBytes, smaller with many threads, so that
// those in flight hold at most kPlainBytesInFlight; blocks so large that
// even one a batch would pass that run on fewer threads (down to one).
BatchSizing size_batches(uint32_t block_size, unsigned requested_threads);

}  // namespace orvanel::codec
