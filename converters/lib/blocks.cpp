/*
 * Cuts a plain image into fixed-size blocks and encodes or decodes them in batches on worker
 * threads. In encode_image and decode_image, a fill step reads the next batch, a worker turns its
 * in buffer into its out buffer, and a finish step passes the result on in image order. The batch
 * itself carries everything between those steps, including a worker's failure, which finish turns
 * into the run's error. The block counter and the scratch lists belong to fill and have no lock,
 * so two fills must not overlap. On the way back, compressed blocks may be decoded as two lists at
 * once, which makes the order of writes inside the output buffer matter.
 */
#include "blocks.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "bytes.h"
#include "errors.h"
#include "pipeline.h"

namespace orvanel::codec {

namespace {

constexpr uint64_t kMaxGap = 4096;  // padding read through rather than skipped

// Worker state is made on the worker's own thread, where an exception would
// end the process: a failed allocation becomes a missing codec instead.
template <class Make>
auto guarded(const Make& make) -> decltype(make()) {
    try {
        return make();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Runs a worker's step on a batch; a failed allocation becomes the batch's
// error instead of an exception on a worker thread.
template <class Step>
void guarded_step(Batch& b, Step step) {
    try {
        step();
    } catch (const std::bad_alloc&) {
        b.bad_code = Errc::out_of_memory;
        b.bad_why = "out of memory for a batch of the image";
    }
}

// Every block is full except perhaps the last: with an image of 5000 bytes and blocks of 2048,
// block 2 has 5000 - 4096 = 904 bytes. The block must start inside the image, or the unsigned
// subtraction wraps.
uint32_t plain_size_of(uint64_t image_size, uint32_t block_size, uint64_t block) {
    return uint32_t(std::min<uint64_t>(block_size, image_size - block * block_size));
}

// Only a corrupt block is reported with its number; for other codes bad_block was not set for this
// batch and may hold an old value.
Error batch_error(const Batch& b, const char* unit) {
    if (b.bad_code == Errc::corrupt_block) return corrupt_block(unit, b.bad_block, b.bad_why);
    return make_error(b.bad_code, b.bad_why);
}

// Packs a batch's stored blocks one behind another in out, each padded to align. A missing encoder
// shows up as an error of the batch, since the worker has no other way to report it.
struct EncodeWorker {
    std::unique_ptr<Encoder> enc;
    uint32_t align;

    void operator()(Batch& b) {
        guarded_step(b, [&] { run(b); });
    }

    void run(Batch& b) {
        // Clears what an earlier use of the same batch may have left, as finish looks at this code
        // first.
        b.bad_code = Errc::ok;
        if (!enc) {
            b.bad_code = Errc::out_of_memory;
            b.bad_why = "out of memory for a compressor";
            return;
        }
        // Worst case for the batch. A block may end up stored plain, so its room is the larger of
        // the encoder's bound and its plain length, rounded up to align.
        size_t need = 0;
        for (const Piece& p : b.in_pieces)
            need += align_up(std::max(enc->bound(p.len), size_t(p.len)), align);
        b.out.resize(need);
        size_t at = 0;
        for (uint32_t i = 0; i < b.count; ++i) {
            if (!encode_one(b, i, at)) return;
        }
        // Cuts the worst-case size down to the bytes used; shrinking keeps the contents where they
        // are.
        b.out.resize(at);
    }

    bool encode_one(Batch& b, uint32_t i, size_t& at) {
        const Piece& p = b.in_pieces[i];
        uint8_t* out = b.out.data() + at;
        size_t n = enc->encode(b.first + i, b.in.data() + p.at, p.len, out);
        if (n == kEncodeFailed) {
            b.bad_code = Errc::corrupt_block;
            b.bad_block = b.first + i;
            b.bad_why = "the compressor failed";
            return false;
        }
        // Zero means that the block is to be stored as it is; the copy replaces anything the
        // encoder left in out.
        bool plain = n == 0;
        if (plain) {
            std::memcpy(out, b.in.data() + p.at, p.len);
            n = p.len;
        }
        // With align 8, a block of 1001 bytes takes 1008, the last 7 of them zero. The zeros must
        // be written because the buffer's new bytes are unset, and the recorded length includes
        // them.
        size_t padded = align_up(n, align);
        std::memset(out + n, 0, padded - n);
        b.out_pieces[i] = Piece{uint32_t(at), uint32_t(padded), plain};
        at += padded;
        return true;
    }
};

// Puts block i of a batch at i * block_size in out, so the batch can be written with a single
// call. The lists are members so that their storage is reused from batch to batch.
struct DecodeWorker {
    std::unique_ptr<Decoder> dec;
    const DecodePlan& plan;
    std::vector<DecodeJob> jobs = {};   // the compressed blocks of a batch
    std::vector<uint32_t> blocks = {};  // their places in the batch
    ByteBuffer apart = {};              // the blocks decoded apart

    void operator()(Batch& b) {
        guarded_step(b, [&] { run(b); });
    }

    void run(Batch& b) {
        b.bad_code = Errc::ok;
        if (!dec) {
            b.bad_code = Errc::out_of_memory;
            b.bad_why = "out of memory for a decompressor";
            return;
        }
        uint64_t first_byte = b.first * plan.block_size;
        b.out.resize(size_t(
            std::min<uint64_t>(uint64_t(b.count) * plan.block_size, plan.image_size - first_byte)));
        if (dec->decodes_lists()) return run_in_lists(b);
        // Ascending order matters: a decoder may write past its block into the next ones, which
        // are decoded or copied afterwards and so replace those bytes.
        for (uint32_t i = 0; i < b.count; ++i) {
            const Piece& p = b.in_pieces[i];
            const char* why = nullptr;
            if (p.plain) {
                std::memcpy(out(b, i), b.in.data() + p.at, size(b, i));
            } else {
                why = dec->decode(b.in.data() + p.at, p.len, out(b, i), size(b, i));
            }
            if (why) return fail(b, i, why);
        }
    }

    // The compressed blocks in two lists decoded at once; the plain blocks
    // are copied once every other block is decoded, since a decoder may
    // write past a block's end.
    void run_in_lists(Batch& b) {
        jobs.clear();
        blocks.clear();
        for (uint32_t i = 0; i < b.count; ++i) {
            const Piece& p = b.in_pieces[i];
            if (p.plain) continue;
            jobs.push_back(DecodeJob{b.in.data() + p.at, p.len, out(b, i), size(b, i)});
            blocks.push_back(i);
        }
        const DecodeReach r = decode_in_two_lists(*dec, jobs.data(), jobs.size(), apart);
        // r.done counts compressed blocks only, so it is mapped back to a place in the batch. If
        // block 0 is plain and blocks 1 and 2 are compressed, r.done = 1 means block 2.
        if (r.why) return fail(b, blocks[r.done], r.why);
        for (uint32_t i = 0; i < b.count; ++i) {
            const Piece& p = b.in_pieces[i];
            if (p.plain) std::memcpy(out(b, i), b.in.data() + p.at, size(b, i));
        }
    }

    uint8_t* out(Batch& b, uint32_t i) const { return b.out.data() + size_t(i) * plan.block_size; }
    uint32_t size(const Batch& b, uint32_t i) const {
        return plain_size_of(plan.image_size, plan.block_size, b.first + i);
    }

    static void fail(Batch& b, uint32_t i, const char* why) {
        b.bad_code = Errc::corrupt_block;
        b.bad_block = b.first + i;
        b.bad_why = why;
    }
};

// A contiguous stretch of the compressed file read with one call.
struct Run {
    uint64_t pos;
    size_t buf_at;
    size_t len;
};

// Lays the batch's blocks out in its input buffer, merging neighbours into
// runs, then reads the runs.
Error read_stored(Source& src, const std::vector<BlockRef>& refs, Batch& b, std::vector<Run>& runs,
                  const char* part) {
    runs.clear();
    size_t used = 0;
    for (uint32_t i = 0; i < b.count; ++i) {
        const BlockRef& r = refs[i];
        // A block joins the last run if it starts at or after the run's end, at most kMaxGap bytes
        // on. After a run at 1000 of 500 bytes, a block at 1600 leaves a gap of 100 and joins. One
        // that starts earlier opens a new run; testing that first keeps the unsigned subtraction
        // from wrapping.
        bool join = !runs.empty() && r.pos >= runs.back().pos + runs.back().len &&
                    r.pos - (runs.back().pos + runs.back().len) <= kMaxGap;
        if (!join) runs.push_back(Run{r.pos, used, 0});
        Run& run = runs.back();
        uint64_t start = r.pos - run.pos;
        // The gap is read too, so a block keeps its distance from the run's start: in the example
        // above it lies 600 bytes into the run, which grows to 600 plus the block's length.
        b.in_pieces[i] = Piece{uint32_t(run.buf_at + start), r.len, r.plain};
        run.len = size_t(start + r.len);
        used = run.buf_at + run.len;
    }
    // Sized only once the layout is known, so the pieces hold offsets, not pointers.
    b.in.resize(used);
    // What a decoder may read past the last block: set, so that reading it
    // gives the same result every time.
    std::memset(b.in.data() + used, 0, kDecodeSlack);
    for (const Run& run : runs) {
        if (Error e = read_exact(src, run.pos, b.in.data() + run.buf_at, run.len, part)) return e;
    }
    return {};
}

}  // namespace

// Splits the jobs, moves aside the outputs that would collide, decodes, then copies those back. It
// changes the out pointers in jobs while it works.
DecodeReach decode_in_two_lists(Decoder& dec, DecodeJob* jobs, size_t n, ByteBuffer& apart) {
    // The first list: the blocks up to half the stored bytes, and at least
    // one block in each list.
    size_t first = n;
    if (n > 1) {
        size_t stored = 0;
        // Four blocks of 100 stored bytes split 2 and 2: adding the second gives 2 * 200 <= 400,
        // adding the third 2 * 300 > 400. Lengths 900, 50 and 50 split 1 and 2.
        for (size_t k = 0; k < n; ++k) stored += jobs[k].len;
        first = 1;
        for (size_t half = jobs[0].len; first + 1 < n && 2 * (half + jobs[first].len) <= stored;
             ++first)
            half += jobs[first].len;
    }
    // Within a list a block's slack falls on blocks not yet decoded, but the
    // last blocks of the first list would write over the second list's first:
    // those are decoded apart, into a copy of the bytes before it.
    size_t moved = first;
    uint8_t* from = nullptr;
    if (first < n) {
        const uint8_t* second = jobs[first].out;
        while (moved > 0 && jobs[moved - 1].out + jobs[moved - 1].n + kDecodeSlack > second)
            --moved;
        // With full blocks of 2048 and the second list starting at 6144, the block at 4096 ends at
        // 6144 and its slack crosses over, so it moves. The one at 2048 ends at 4096 and reaches
        // 5120 at most, so it stays.
        if (moved < first) {
            from = jobs[moved].out;
            apart.resize(size_t(second - from));
            for (size_t k = moved; k < first; ++k)
                jobs[k].out = apart.data() + (jobs[k].out - from);
        }
    }
    DecodeReach r0, r1;
    dec.decode_lists(jobs, first, jobs + first, n - first, r0, r1);
    // The first list's failure wins because its blocks come earlier; a failure in the second is
    // counted from the start of jobs by adding first.
    if (r0.why) return r0;
    if (r1.why) return DecodeReach{first + r1.done, r1.why};
    // Copied only after both lists are done, since the block before the moved ones may have
    // spilled slack onto their places. Exactly n bytes are copied, which leaves the second list's
    // output alone.
    for (size_t k = moved; k < first; ++k) {
        uint8_t* to = from + (jobs[k].out - apart.data());
        std::memcpy(to, jobs[k].out, jobs[k].n);
        jobs[k].out = to;
    }
    return DecodeReach{n, nullptr};
}

BatchSizing size_batches(uint32_t block_size, unsigned requested_threads) {
    unsigned threads = resolve_threads(requested_threads);
    while (threads > 1 && batches_in_flight(threads) * block_size > kPlainBytesInFlight) --threads;
    const uint64_t batch_bytes =
        std::min(kMaxBatchBytes, kPlainBytesInFlight / batches_in_flight(threads));
    // Blocks of 2048 bytes under the full 64 KiB make batches of 32. A block larger than
    // batch_bytes divides to 0 and still gets a batch of its own.
    return BatchSizing{uint32_t(std::max<uint64_t>(1, batch_bytes / block_size)), threads};
}

Error encode_image(Source& iso, const EncodePlan& plan,
                   const std::function<Error(const Batch&)>& drain) {
    const uint64_t blocks = ceil_div(plan.image_size, plan.block_size);
    const BatchSizing sizing = size_batches(plan.block_size, plan.threads);
    const uint32_t per_batch = sizing.blocks_per_batch;
    uint64_t next = 0;
    auto fill = [&](Batch& b) -> Error {
        b.first = next;
        b.count = uint32_t(std::min<uint64_t>(per_batch, blocks - next));
        // An empty batch tells the pipeline that the image is used up; an image of 0 bytes gives
        // one at once.
        if (b.count == 0) return {};
        uint64_t off = next * plan.block_size;
        b.in.resize(
            size_t(std::min<uint64_t>(uint64_t(b.count) * plan.block_size, plan.image_size - off)));
        b.in_pieces.resize(b.count);
        b.out_pieces.resize(b.count);
        for (uint32_t i = 0; i < b.count; ++i) {
            uint32_t n = plain_size_of(plan.image_size, plan.block_size, next + i);
            b.in_pieces[i] = Piece{i * plan.block_size, n, true};
        }
        next += b.count;
        return read_exact(iso, off, b.in.data(), b.in.size(), "the image");
    };
    auto make = [&] { return EncodeWorker{guarded(plan.make_encoder), plan.align}; };
    auto finish = [&](Batch& b) -> Error {
        if (b.bad_code != Errc::ok) return batch_error(b, plan.unit);
        // Progress is reported after drain has accepted the batch, and counts plain bytes, not
        // stored ones.
        if (Error e = drain(b)) return e;
        if (plan.progress) plan.progress(b.first * plan.block_size + b.in.size());
        return {};
    };
    InOrderStage<Batch> stage;
    if (plan.on_plain) {
        // The plain bytes are complete once fill has read them, so they can be seen without
        // waiting for the encoder.
        stage.after = SeeAfter::fill;
        stage.see = [&plan](const Batch& b) { plan.on_plain(b.in.data(), b.in.size()); };
    }
    return run_ordered<Batch>(sizing.threads, make, fill, finish, stage);
}

Error check_image_below_4gib(uint64_t size, const char* format) {
    // A size of 4294967295 passes and 4294967296 does not.
    if (size <= kMax32BitFile) return {};
    return make_error(Errc::too_large, std::string("the image is 4 GiB or larger, more than a ") +
                                           format + " image can hold");
}

Error write_batch_below_4gib(Sink& out, const Batch& b, uint64_t& pos, const char* format,
                             const std::function<Error(const Piece&, uint32_t)>& record) {
    // Tested for the whole batch before anything is recorded, which also makes the 32-bit
    // positions below exact.
    if (pos + b.out.size() > kMax32BitFile) {
        return make_error(Errc::too_large, std::string("the ") + format +
                                               " image would pass 4 GiB, more than the format "
                                               "can hold");
    }
    for (const Piece& p : b.out_pieces) {
        // Positions are absolute: a piece at 512 in a batch written at 4096 is recorded as 4608.
        if (Error e = record(p, uint32_t(pos + p.at))) return e;
    }
    int err = out.write_at(pos, b.out.data(), b.out.size());
    pos += b.out.size();
    return err ? write_error(err) : Error{};
}

Error decode_image(Source& image, BlockLocator& where, const DecodePlan& plan, Sink& iso) {
    const uint64_t blocks = ceil_div(plan.image_size, plan.block_size);
    const BatchSizing sizing = size_batches(plan.block_size, plan.threads);
    const uint32_t per_batch = sizing.blocks_per_batch;
    uint64_t next = 0;
    // Holds the largest batch; a shorter last one leaves old entries at the end, which read_stored
    // does not look at because it stops at b.count.
    std::vector<BlockRef> refs(per_batch);
    std::vector<Run> runs;
    const std::string part = std::string("the ") + plan.unit + " data";
    auto fill = [&](Batch& b) -> Error {
        b.first = next;
        b.count = uint32_t(std::min<uint64_t>(per_batch, blocks - next));
        if (b.count == 0) return {};
        b.in_pieces.resize(b.count);
        for (uint32_t i = 0; i < b.count; ++i) {
            uint32_t n = plain_size_of(plan.image_size, plan.block_size, next + i);
            // The index is asked for blocks in ascending order, and an error ends the fill before
            // any of the batch's data is read.
            if (Error e = where.locate(next + i, n, refs[i])) return e;
        }
        next += b.count;
        return read_stored(image, refs, b, runs, part.c_str());
    };
    auto make = [&] { return DecodeWorker{guarded(plan.make_decoder), plan}; };
    auto finish = [&](Batch& b) -> Error {
        if (b.bad_code != Errc::ok) return batch_error(b, plan.unit);
        uint64_t off = b.first * plan.block_size;
        if (int err = iso.write_at(off, b.out.data(), b.out.size())) return write_error(err);
        if (plan.progress) plan.progress(off + b.out.size());
        return {};
    };
    InOrderStage<Batch> stage;
    if (plan.on_plain) {
        // Here the plain bytes exist only after the worker has decoded them, unlike in
        // encode_image.
        stage.after = SeeAfter::work;
        stage.see = [&plan](const Batch& b) {
            // A batch that failed is never written; the run stops at it.
            if (b.bad_code == Errc::ok) plan.on_plain(b.out.data(), b.out.size());
        };
    }
    return run_ordered<Batch>(sizing.threads, make, fill, finish, stage);
}

}  // namespace orvanel::codec
