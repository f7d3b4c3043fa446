/*
 * Settles the thread count first, then lowers it while even one-block batches would overrun the
 * in-flight budget, since the batch size depends on the final count.
 */
#include "run/sizing.h"

#include <algorithm>
#include <thread>

#ifdef __linux__
#include <sched.h>
#endif

namespace orvanel::codec {

unsigned usable_cores() {
#ifdef __linux__
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) == 0) {
        const int n = CPU_COUNT(&set);
        if (n > 0) return unsigned(n);
    }
#endif
    // hardware_concurrency() may return 0 when the count is unknown.
    return std::max(1u, std::thread::hardware_concurrency());
}

unsigned resolve_threads(unsigned requested) {
    unsigned n = requested ? std::min(requested, 64u) : std::min(usable_cores(), 16u);
    return std::max(1u, n);
}

size_t batches_in_flight(unsigned threads) {
    return threads <= 1 ? 1 : 2 * size_t(threads) + 8;
}

BatchSizing size_batches(uint32_t block_size, unsigned requested_threads) {
    unsigned threads = resolve_threads(requested_threads);
    while (threads > 1 && batches_in_flight(threads) * block_size > kPlainBytesInFlight) --threads;
    const uint64_t batch_bytes =
        std::min(kMaxBatchBytes, kPlainBytesInFlight / batches_in_flight(threads));
    // Blocks over 64 KiB divide to 0, hence the floor of one; 2048-byte blocks on 16 threads give
    // 65536 / 2048 = 32.
    return BatchSizing{uint32_t(std::max<uint64_t>(1, batch_bytes / block_size)), threads};
}

}  // namespace orvanel::codec
