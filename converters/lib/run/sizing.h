// How many threads a run has, and how it cuts the image into batches.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvanel::codec {

// The cores this process may run on: those of its CPU affinity mask (a
// container, a cgroup's cpuset or taskset may allow fewer than the machine
// has), or every core where the mask cannot be read.
unsigned usable_cores();

// Worker threads for a request: 0 means one per usable core, at most 16;
// an explicit request is capped at 64.
unsigned resolve_threads(unsigned requested);

// Batches in flight for a number of worker threads (as resolve_threads()
// gives it): two per worker and eight more, so that one slow batch at the
// head does not leave the workers idle, or the one batch of a single thread.
size_t batches_in_flight(unsigned threads);

// All batches in flight together hold at most this much plain data, whatever
// the number of threads and the block size.
constexpr uint64_t kPlainBytesInFlight = 8u << 20;

// A batch holds at most this much plain data. While a core works on a batch,
// its plain bytes, its compressed bytes and the pages that writing it fills
// stay in that core's own cache (L2, 512 KiB and more on current x86
// processors); a smaller batch costs more in reads, writes and turns of the
// pipeline than the cache saves.
constexpr uint64_t kMaxBatchBytes = 64u << 10;

// How a run cuts its blocks into batches, and on how many threads.
struct BatchSizing {
    uint32_t blocks_per_batch = 1;
    unsigned threads = 1;
};

// Batches of at most kMaxBatchBytes, smaller with many threads, so that
// those in flight hold at most kPlainBytesInFlight; blocks so large that
// even one a batch would pass that run on fewer threads (down to one).
BatchSizing size_batches(uint32_t block_size, unsigned requested_threads);

}  // namespace orvanel::codec
