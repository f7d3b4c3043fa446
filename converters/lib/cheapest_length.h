// The inner step of the portable minimum-cost parse: of the lengths a match
// allows, the one whose own cost plus the cost from where it ends is
// smallest, the shortest on a tie. (The vector parse in small_deflate.cpp
// weighs all lengths of a position at once instead.)
#pragma once

#include <algorithm>
#include <cstdint>

namespace orvanel::codec {

// The smallest len_cost[k] + ahead[k] for k < count (count > 0) in the high
// half and the first k that reaches it in the low half. When that sum is
// not below beat, the low half may be 0: the caller will not take it.
[[gnu::always_inline]] inline uint64_t cheapest_length_portable(const uint32_t* len_cost,
                                                                const uint32_t* ahead,
                                                                unsigned count, uint32_t beat) {
    (void)beat;
    // Two minima over alternate lengths, so that neighbouring comparisons do
    // not wait for each other.
    uint64_t even = UINT64_MAX, odd = UINT64_MAX;
    unsigned k = 0;
    for (; k + 1 < count; k += 2) {
        even = std::min(even, uint64_t(len_cost[k] + ahead[k]) << 32 | k);
        odd = std::min(odd, uint64_t(len_cost[k + 1] + ahead[k + 1]) << 32 | (k + 1));
    }
    if (k < count) even = std::min(even, uint64_t(len_cost[k] + ahead[k]) << 32 | k);
    return std::min(even, odd);
}

}  // namespace orvanel::codec
