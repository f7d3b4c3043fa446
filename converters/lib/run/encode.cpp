// A compression run: batches of plain blocks read in order, encoded by the
// workers, drained in order.
#include <algorithm>
#include <cstring>

#include "bytes.h"
#include "errors.h"
#include "run/pipeline.h"
#include "run/plan.h"
#include "run/sizing.h"

namespace orvanel::codec {

namespace {

// Packs a batch's blocks end to end in b.out, each padded to plan->align, and records in
// out_blocks where each one lies. Each thread has its own, since the encoder is used without a
// lock.
struct EncodeWorker {
    std::unique_ptr<Encoder> enc;
    const Plan* plan;

    void operator()(Batch& b) {
        b.bad_why = nullptr;
        size_t need = 0;
        for (const Stored& s : b.in_blocks) need += room_for(s.len);
        // Sized for the worst case up front, because encode_one() writes through raw pointers into
        // out and growing it between blocks could move it. The resize at the end just lowers the
        // size.
        b.out.resize(need);
        size_t at = 0;
        for (uint32_t i = 0; i < b.count; ++i) {
            if (!encode_one(b, i, at)) return;
        }
        b.out.resize(at);
    }

    // The most a block of n plain bytes takes, stored plain or compressed,
    // with its padding.
    size_t room_for(size_t n) const { return align_up(std::max(enc->bound(n), n), plan->align); }

    bool encode_one(Batch& b, uint32_t i, size_t& at) {
        const Stored& s = b.in_blocks[i];
        const uint8_t* in = b.in.data() + s.at;
        uint8_t* out = b.out.data() + at;
        size_t n = enc->encode(b.first + i, in, s.len, out);
        if (n == kEncodeFailed) {
            b.bad_block = b.first + i;
            b.bad_why = "the compressor failed";
            return false;
        }
        // A result of 0 from the encoder means the block is stored as its plain bytes.
        const bool plain = n == 0;
        if (plain) {
            std::memcpy(out, in, s.len);
            n = s.len;
        }
        const size_t padded = align_up(n, plan->align);
        // New bytes of the buffer are unset, so the padding is cleared to keep stale bytes out of
        // the output. With align 4, n = 1001 gives padded = 1004: three zeros, and a stored length
        // of 1004.
        std::memset(out + n, 0, padded - n);
        b.out_blocks[i] = Stored{at, uint32_t(padded), plain};
        at += padded;
        return true;
    }
};

}  // namespace

Error encode_image(Source& iso, const Plan& plan, const MakeEncoder& make,
                   const std::function<Error(const Batch&)>& drain) {
    const uint64_t blocks = ceil_div(plan.image_size, plan.block_size);
    const BatchSizing sizing = size_batches(plan.block_size, plan.threads);
    const uint32_t per_batch = sizing.blocks_per_batch;
    size_t out_room = 0;  // a batch's most encoded bytes, known once an encoder is made
    auto make_worker = [&] {
        EncodeWorker w{make(), &plan};
        // run_ordered() makes the workers on the calling thread before prepare() reads this, so a
        // plain variable will do.
        out_room = per_batch * w.room_for(plan.block_size);
        return w;
    };
    auto prepare = [&](Batch& b) {
        b.in.reserve(size_t(per_batch) * plan.block_size);
        b.in_blocks.reserve(per_batch);
        b.out.reserve(out_room);
        b.out_blocks.reserve(per_batch);
    };
    uint64_t next = 0;
    auto fill = [&](Batch& b) -> Error {
        b.first = next;
        // With 100 blocks and 64 per batch the counts are 64, 36 and then 0, which ends the run.
        b.count = uint32_t(std::min<uint64_t>(per_batch, blocks - next));
        if (b.count == 0) return {};
        const uint64_t off = next * plan.block_size;
        b.in.resize(
            size_t(std::min<uint64_t>(uint64_t(b.count) * plan.block_size, plan.image_size - off)));
        b.in_blocks.resize(b.count);
        b.out_blocks.resize(b.count);
        for (uint32_t i = 0; i < b.count; ++i)
            b.in_blocks[i] =
                Stored{i * uint64_t(plan.block_size), plain_size_of(plan, next + i), true};
        // Fills run one at a time and in order, so next needs no lock of its own.
        next += b.count;
        return read_exact(iso, off, b.in.data(), b.in.size(), "the image");
    };
    auto finish = [&](Batch& b) -> Error {
        // A failed worker leaves out_blocks partly filled, so the batch must not reach drain.
        if (b.bad_why) return corrupt_block(plan.unit, b.bad_block, b.bad_why);
        if (Error e = drain(b)) return e;
        if (plan.progress) plan.progress(b.first * plan.block_size + b.in.size());
        return {};
    };
    InOrderStage<Batch> stage;
    if (plan.on_plain) {
        // The stage and the worker both just read b.in, so they can overlap.
        stage.after = SeeAfter::fill;
        stage.see = [&plan](const Batch& b) { plan.on_plain(b.in.data(), b.in.size()); };
    }
    return run_ordered<Batch>(sizing.threads, make_worker, fill, finish, stage, prepare);
}

}  // namespace orvanel::codec
