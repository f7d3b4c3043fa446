// A decompression run: the stored blocks of each batch located through the
// format's index and read in order, decoded by the workers, the plain image
// written in order.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "bytes.h"
#include "errors.h"
#include "run/pipeline.h"
#include "run/plan.h"
#include "run/sizing.h"

namespace orvanel::codec {

namespace {

constexpr uint64_t kMaxGap = 4096;  // padding read through rather than skipped

struct DecodeWorker {
    std::unique_ptr<Decoder> dec;
    const Plan* plan;
    std::vector<CodedBlock> coded;  // the compressed blocks of a batch
    std::vector<uint32_t> places;   // their places in the batch
    ByteBuffer apart;               // the blocks decoded apart

    DecodeWorker(std::unique_ptr<Decoder> d, const Plan& p, uint32_t per_batch)
        : dec(std::move(d)), plan(&p) {
        coded.reserve(per_batch);
        places.reserve(per_batch);
        apart.reserve(size_t(per_batch) * p.block_size);
    }

    void operator()(Batch& b) {
        b.bad_why = nullptr;
        const uint64_t first_byte = b.first * plan->block_size;
        b.out.resize(size_t(std::min<uint64_t>(uint64_t(b.count) * plan->block_size,
                                               plan->image_size - first_byte)));
        if (dec->decodes_lists()) return decode_in_lists(b);
        for (uint32_t i = 0; i < b.count; ++i) {
            const Stored& s = b.in_blocks[i];
            const char* why = nullptr;
            if (s.plain) {
                std::memcpy(out(b, i), b.in.data() + s.at, size(b, i));
            } else {
                why = dec->decode(b.in.data() + s.at, s.len, out(b, i), size(b, i));
            }
            if (why) return fail(b, i, why);
        }
    }

    // The compressed blocks in two lists decoded at once; the plain blocks
    // are copied once every other block is decoded, since a decoder may
    // write past a block's end.
    void decode_in_lists(Batch& b) {
        coded.clear();
        places.clear();
        for (uint32_t i = 0; i < b.count; ++i) {
            const Stored& s = b.in_blocks[i];
            if (s.plain) continue;
            coded.push_back(CodedBlock{b.in.data() + s.at, s.len, out(b, i), size(b, i)});
            places.push_back(i);
        }
        const DecodeReach r = decode_in_two_lists(*dec, coded.data(), coded.size(), apart);
        if (r.why) return fail(b, places[r.done], r.why);
        for (uint32_t i = 0; i < b.count; ++i) {
            const Stored& s = b.in_blocks[i];
            if (s.plain) std::memcpy(out(b, i), b.in.data() + s.at, size(b, i));
        }
    }

    uint8_t* out(Batch& b, uint32_t i) const { return b.out.data() + size_t(i) * plan->block_size; }
    uint32_t size(const Batch& b, uint32_t i) const { return plain_size_of(*plan, b.first + i); }

    static void fail(Batch& b, uint32_t i, const char* why) {
        b.bad_block = b.first + i;
        b.bad_why = why;
    }
};

// A contiguous stretch of the compressed file read with one call.
struct Stretch {
    uint64_t pos;
    size_t buf_at;
    size_t len;
};

// Lays the batch's blocks (where[i] in the file) out in its input buffer,
// merging neighbours into stretches, then reads the stretches.
Error read_stored(Source& src, const std::vector<Stored>& where, Batch& b,
                  std::vector<Stretch>& stretches, const char* part) {
    stretches.clear();
    size_t used = 0;
    for (uint32_t i = 0; i < b.count; ++i) {
        const Stored& r = where[i];
        const bool join = !stretches.empty() &&
                          r.at >= stretches.back().pos + stretches.back().len &&
                          r.at - (stretches.back().pos + stretches.back().len) <= kMaxGap;
        if (!join) stretches.push_back(Stretch{r.at, used, 0});
        Stretch& run = stretches.back();
        const uint64_t start = r.at - run.pos;
        b.in_blocks[i] = Stored{run.buf_at + start, r.len, r.plain};
        run.len = size_t(start + r.len);
        used = run.buf_at + run.len;
    }
    b.in.resize(used);
    // What a decoder may read past the last block: set, so that reading it
    // gives the same result every time.
    std::memset(b.in.data() + used, 0, kDecodeSlack);
    for (const Stretch& run : stretches) {
        if (Error e = read_exact(src, run.pos, b.in.data() + run.buf_at, run.len, part)) return e;
    }
    return {};
}

}  // namespace

DecodeReach decode_in_two_lists(Decoder& dec, CodedBlock* jobs, size_t n, ByteBuffer& apart) {
    // The first list: the blocks up to half the stored bytes, and at least
    // one block in each list.
    size_t first = n;
    if (n > 1) {
        size_t stored = 0;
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
        if (moved < first) {
            from = jobs[moved].out;
            apart.resize(size_t(second - from));
            for (size_t k = moved; k < first; ++k)
                jobs[k].out = apart.data() + (jobs[k].out - from);
        }
    }
    DecodeReach r0, r1;
    dec.decode_lists(jobs, first, jobs + first, n - first, r0, r1);
    if (r0.why) return r0;
    if (r1.why) return DecodeReach{first + r1.done, r1.why};
    for (size_t k = moved; k < first; ++k) {
        uint8_t* to = from + (jobs[k].out - apart.data());
        std::memcpy(to, jobs[k].out, jobs[k].n);
        jobs[k].out = to;
    }
    return DecodeReach{n, nullptr};
}

Error decode_image(Source& image, BlockLocator& where, const Plan& plan, const MakeDecoder& make,
                   Sink& iso) {
    const uint64_t blocks = ceil_div(plan.image_size, plan.block_size);
    const BatchSizing sizing = size_batches(plan.block_size, plan.threads);
    const uint32_t per_batch = sizing.blocks_per_batch;
    uint64_t next = 0;
    std::vector<Stored> located(per_batch);
    std::vector<Stretch> stretches;
    stretches.reserve(per_batch);
    const std::string part = std::string("the ") + plan.unit + " data";
    auto make_worker = [&] { return DecodeWorker(make(), plan, per_batch); };
    auto prepare = [&](Batch& b) {
        b.in.reserve(size_t(per_batch) * max_stored_len(plan.block_size));
        b.in_blocks.reserve(per_batch);
        b.out.reserve(size_t(per_batch) * plan.block_size);
    };
    auto fill = [&](Batch& b) -> Error {
        b.first = next;
        b.count = uint32_t(std::min<uint64_t>(per_batch, blocks - next));
        if (b.count == 0) return {};
        b.in_blocks.resize(b.count);
        for (uint32_t i = 0; i < b.count; ++i) {
            if (Error e = where.locate(next + i, plain_size_of(plan, next + i), located[i]))
                return e;
        }
        next += b.count;
        return read_stored(image, located, b, stretches, part.c_str());
    };
    auto finish = [&](Batch& b) -> Error {
        if (b.bad_why) return corrupt_block(plan.unit, b.bad_block, b.bad_why);
        const uint64_t off = b.first * plan.block_size;
        if (int err = iso.write_at(off, b.out.data(), b.out.size())) return write_error(err);
        if (plan.progress) plan.progress(off + b.out.size());
        return {};
    };
    InOrderStage<Batch> stage;
    if (plan.on_plain) {
        stage.after = SeeAfter::work;
        stage.see = [&plan](const Batch& b) {
            // A batch that failed is never written; the run stops at it.
            if (!b.bad_why) plan.on_plain(b.out.data(), b.out.size());
        };
    }
    return run_ordered<Batch>(sizing.threads, make_worker, fill, finish, stage, prepare);
}

}  // namespace orvanel::codec
