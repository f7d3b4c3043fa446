#include "deflate/parse.h"

namespace orvanel::codec::deflate {

// Each way is a key: its cost in the high half (to_end holds the
// costs << 32), then its length and distance, so that the cheapest is the
// smallest key (on a tie, the shorter step) and is found without branches.
void cheapest_ways_portable(const Ways& w, size_t from, size_t to, uint64_t* to_end, Step* choice) {
    const CostModel& model = w.model;
    uint64_t len_key[kMaxMatch + 1];
    for (unsigned len = kMinMatch; len <= kMaxMatch; len++) {
        len_key[len] = uint64_t(model.len[len]) << 32 | uint64_t(len) << 16;
    }
    to_end[to] = 0;
    for (size_t i = to; i-- > from;) {
        uint64_t best = to_end[i + 1] + (uint64_t(model.lit[w.in[i]]) << 32 | 1u << 16);
        uint32_t k = w.match_start[i];
        const uint32_t end = w.match_start[i + 1];
        if (k != end) {
            const uint64_t* ahead = to_end + i;
            const unsigned room = unsigned(std::min<size_t>(to - i, kMaxMatch));
            // Two minima over alternate lengths, so that the comparisons of
            // neighbouring lengths do not wait for each other.
            uint64_t best_odd = UINT64_MAX;
            unsigned len = kMinMatch;
            for (; k < end && len <= room; k++) {
                const unsigned match_len = std::min<unsigned>(w.found[k].len, room);
                const unsigned dist = w.found[k].dist;
                const uint64_t dist_key = uint64_t(model.dist[kSlots.dist_slot(dist)]) << 32 | dist;
                // Every length up to `full`; past it (and for a match of
                // `nice` bytes) only the match's own length.
                const unsigned last = match_len >= w.nice ? 0 : std::min(match_len, w.full);
                for (; len + 1 <= last; len += 2) {
                    best = std::min(best, len_key[len] + dist_key + ahead[len]);
                    best_odd = std::min(best_odd, len_key[len + 1] + dist_key + ahead[len + 1]);
                }
                if (len <= last) {
                    best = std::min(best, len_key[len] + dist_key + ahead[len]);
                    len++;
                }
                if (len <= match_len) {
                    len = match_len;
                    best = std::min(best, len_key[len] + dist_key + ahead[len]);
                    len++;
                }
            }
            best = std::min(best, best_odd);
        }
        to_end[i] = best & ~uint64_t(0xffffffff);
        choice[i] = best & 0xffff ? Step{uint16_t(best >> 16), uint16_t(best)} : Step{w.in[i], 0};
    }
}

}  // namespace orvanel::codec::deflate
