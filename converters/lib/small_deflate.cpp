#include "small_deflate.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <vector>

#include "deflate_blocks.h"
#include "match_bytes.h"

#if defined(__x86_64__)
#include <immintrin.h>
#define ORVANEL_HAVE_AVX2_PATH 1
#else
#define ORVANEL_HAVE_AVX2_PATH 0
#endif

namespace orvanel::codec {

using namespace deflate;

namespace {

// depth: candidates looked at per position; nice: a match this long ends
// the search and is taken whole; passes: minimum-cost parses (at least one),
// the first weighed by the counts of a lazy parse, each later one by the
// previous parse's Huffman code; full: up to this length the parse weighs
// every length of a match, past it only the match's own.
struct Params {
    unsigned depth;
    unsigned nice;
    unsigned passes;
    unsigned full;
};

// By level (8 or 9) and block size. A 2 KiB block's header is a large share
// of the block, and the header made smaller
// (DynamicCode::build_for_small_header) saves more there than a second
// parse and a deeper search: blocks of up to kSmallBlock bytes take one
// parse over a shallower search than larger ones (DAX's 8 KiB frames).
// bench_block_encoder compares the levels with libdeflate's.
constexpr size_t kSmallBlock = 4096;
constexpr Params kParams[2][2] = {
    {{4, 32, 1, kMaxMatch}, {8, 64, 1, 16}},           // level 8: small blocks, larger ones
    {{8, 48, 1, kMaxMatch}, {16, 128, 2, kMaxMatch}},  // level 9
};

struct Match {
    uint16_t len;
    uint16_t dist;
};

// The heads of the hash lists over one block, keyed by a string's first
// three bytes: sized for the block (256 to 32768 entries, times 2^more) and
// cleared per block, so that a small block costs a small clear.
class HashHeads {
  public:
    void reset(size_t n, unsigned more = 0) {
        unsigned bits = 8;
        while (bits < 15 && (size_t(1) << bits) < n) bits++;
        bits += more;
        shift_ = 32 - bits;
        // All bits set is -1 in every entry: one memset, which the compiler
        // does not make of a fill.
        head_.resize(size_t(1) << bits);
        std::memset(head_.data(), 0xff, head_.size() * sizeof head_[0]);
    }
    int32_t& operator[](const uint8_t* p) {
        const uint32_t v = uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16;
        return head_[(v * 0x9E3779B1u) >> shift_];
    }

  private:
    unsigned shift_ = 24;
    std::vector<int32_t> head_;
};

// A binary tree of the strings starting at each position, one tree per
// hash of their first three bytes, newest string at the root: walking down
// from the root meets the candidates in an order that finds each longer
// match quickly, and the walk re-roots the tree at the new position. The
// window is the block itself (at most its last 32 KiB).
class TreeMatchFinder {
  public:
    void reset(const uint8_t* in, size_t n) {
        in_ = in;
        n_ = n;
        // Twice the heads of a hash chain: fewer strings of other first
        // bytes share a tree, whose walk would step through them.
        head_.reset(n, 1);
        if (child_.size() < 2 * n) child_.resize(2 * n);
    }

    // Inserts pos and writes the matches found at it to out, each longer
    // than the one before; returns how many. out needs room for `depth`
    // matches: the entry after the last one returned may be written too.
    unsigned find(size_t pos, unsigned depth, unsigned nice, Match* out) {
        return walk<true>(pos, depth, nice, out);
    }
    // Only inserts pos (a position inside a match taken whole).
    void insert(size_t pos, unsigned depth, unsigned nice) {
        walk<false>(pos, depth, nice, nullptr);
    }

  private:
    template <bool record>
    unsigned walk(size_t pos, unsigned depth, unsigned nice, Match* out) {
        if (pos + kMinMatch > n_) return 0;
        const unsigned limit = unsigned(std::min<size_t>(kMaxMatch, n_ - pos));
        const unsigned stop = std::min(nice, limit);
        // A match of `stop` bytes ends the walk alike however much longer
        // it is: only a match recorded needs its whole length.
        const unsigned reach = record ? limit : stop;
        const uint8_t* cur = in_ + pos;
        int32_t& head = head_[cur];
        int32_t cand = head;
        head = int32_t(pos);
        int32_t* const child = child_.data();
        int32_t* less = &child[2 * pos];         // where the next smaller string goes
        int32_t* greater = &child[2 * pos + 1];  // where the next greater one goes
        const int64_t oldest = int64_t(pos) - kWindow;
        unsigned less_len = 0, greater_len = 0, best = kMinMatch - 1, count = 0;
        for (; cand >= 0 && cand >= oldest && depth > 0; depth--) {
            const uint8_t* m = in_ + cand;
            unsigned len = std::min(less_len, greater_len);
            bool smaller;
            if (!word_order(m, cur, len, reach, smaller)) {
                len += match_length(m + len, cur + len, reach - len);
                smaller = len < reach && m[len] < cur[len];
            }
            if (record) {
                // Written always and kept only when longer, without a branch
                // that the data would make hard to predict; out has room for
                // one match per candidate.
                out[count] = {uint16_t(len), uint16_t(pos - size_t(cand))};
                count += len > best;
            }
            best = std::max(best, len);
            if (len >= stop) {
                // The candidate's subtrees become the new position's.
                *less = child[2 * size_t(cand)];
                *greater = child[2 * size_t(cand) + 1];
                return count;
            }
            if (smaller) {
                *less = cand;
                less = &child[2 * size_t(cand) + 1];
                cand = *less;
                less_len = len;
            } else {
                *greater = cand;
                greater = &child[2 * size_t(cand)];
                cand = *greater;
                greater_len = len;
            }
        }
        *less = -1;
        *greater = -1;
        return count;
    }

    const uint8_t* in_ = nullptr;
    size_t n_ = 0;
    HashHeads head_;
    std::vector<int32_t> child_;  // smaller and greater subtree of each position
};

// Bits (in 1/16) of each literal, length and distance under one code.
struct CostModel {
    uint32_t lit[256];
    uint32_t len[kMaxMatch + 1 + 7] = {};  // 7 more that vector code may read and ignore
    uint32_t dist[30];

    void set(const uint8_t* litlen_lens, const uint8_t* dist_lens) {
        // A symbol the code lacks would take about one bit more than the
        // longest code in use.
        const unsigned lit_unused = 1 + *std::max_element(litlen_lens, litlen_lens + 286);
        const unsigned dist_unused = 1 + *std::max_element(dist_lens, dist_lens + 30);
        auto bits = [](unsigned code_len, unsigned unused) {
            return 16 * (code_len ? code_len : unused);
        };
        for (unsigned b = 0; b < 256; b++) lit[b] = bits(litlen_lens[b], lit_unused);
        for (unsigned l = kMinMatch; l <= kMaxMatch; l++) {
            const unsigned slot = kSymbols.len_slot[l];
            len[l] = bits(litlen_lens[257 + slot], lit_unused) + 16 * kSymbols.len_extra[slot];
        }
        for (unsigned s = 0; s < 30; s++) {
            dist[s] = bits(dist_lens[s], dist_unused) + 16 * kSymbols.dist_extra[s];
        }
    }

    // Each symbol's share of its alphabet in the counts of a parse, -log2 of
    // it in 1/16 bits (one bit more than a single occurrence for a symbol
    // that does not occur, at least 1 and at most 15 bits): closer to what
    // the next parse will pay than whole Huffman code lengths, which round
    // every symbol and make the ones the parse left out dear.
    void set(const Frequencies& f) {
        uint32_t lit_total = 0, dist_total = 0;
        for (unsigned s = 0; s < 286; s++) lit_total += f.litlen[s];
        for (unsigned s = 0; s < 30; s++) dist_total += f.dist[s];
        const uint32_t lit_log = log2_16(lit_total), dist_log = log2_16(std::max(dist_total, 1u));
        auto bits = [](uint32_t count, uint32_t total_log) {
            const uint32_t b = count ? total_log - log2_16(count) : total_log + 16;
            return std::clamp<uint32_t>(b, 16, 15 * 16);
        };
        for (unsigned b = 0; b < 256; b++) lit[b] = bits(f.litlen[b], lit_log);
        for (unsigned l = kMinMatch; l <= kMaxMatch; l++) {
            const unsigned slot = kSymbols.len_slot[l];
            len[l] = bits(f.litlen[257 + slot], lit_log) + 16 * kSymbols.len_extra[slot];
        }
        for (unsigned s = 0; s < 30; s++) {
            dist[s] = bits(f.dist[s], dist_log) + 16 * kSymbols.dist_extra[s];
        }
    }

    // log2 x in 1/16 bits, x > 0: the position of the top bit and the next
    // four bits through a table, in integers so that the costs are the same
    // on every machine.
    static uint32_t log2_16(uint32_t x) {
        static constexpr uint8_t kFraction[16] = {0, 1,  3,  4,  5,  6,  7,  8,
                                                  9, 10, 11, 12, 13, 14, 15, 15};
        const unsigned top = 31 - unsigned(__builtin_clz(x));
        const unsigned next = top >= 4 ? (x >> (top - 4)) & 15 : (x << (4 - top)) & 15;
        return 16 * top + kFraction[next];
    }
};

// What the minimum-cost parse weighs: the costs, the input and every match
// of every position.
struct Ways {
    const CostModel& model;
    const uint8_t* in;
    const Match* found;
    const uint32_t* match_start;
    unsigned nice, full;
};

// For every position from `to` back to `from`, the cheapest way from it to
// `to` and that way's first step (choice; a literal's step holds its byte,
// dist 0). Each way is a key: its cost in the high half (to_end holds the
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
                const uint64_t dist_key =
                    uint64_t(model.dist[kSymbols.dist_slot(dist)]) << 32 | dist;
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

#if ORVANEL_HAVE_AVX2_PATH
// The same ways with AVX2, for stretches of up to kPackedMax bytes: there
// every cost to the end is at most 2^22 (at most 16 bits a byte, in 1/16
// bits), so that a way fits in one 32-bit key, its cost << 9 and its length
// less 2 (0 for a literal). The smallest key is then the cheapest way, the
// shorter one on a tie, and the minimum over every length of every match
// takes one horizontal step per position. to_end holds the costs << 9.
constexpr size_t kPackedMax = 16384;

[[gnu::target("avx2"), gnu::always_inline]] inline __m256i load(const uint32_t* p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
}

[[gnu::target("avx2")]] void cheapest_ways_avx2(const Ways& w, size_t from, size_t to,
                                                uint32_t* to_end, Step* choice) {
    const CostModel& model = w.model;
    uint32_t len_key[kMaxMatch + 1 + 7] = {};  // 7 more that the last eight may read
    for (unsigned len = kMinMatch; len <= kMaxMatch; len++) {
        len_key[len] = model.len[len] << 9 | (len - 2);
    }
    const __m256i lane = _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7);
    to_end[to] = 0;
    for (size_t i = to; i-- > from;) {
        uint32_t best = to_end[i + 1] + (model.lit[w.in[i]] << 9);
        const uint32_t start = w.match_start[i], end = w.match_start[i + 1];
        const uint32_t* ahead = to_end + i;
        const unsigned room = unsigned(std::min<size_t>(to - i, kMaxMatch));
        if (start != end) {
            __m256i low = _mm256_set1_epi32(-1);
            uint32_t k = start;
            for (unsigned len = kMinMatch; k < end && len <= room; k++) {
                const unsigned match_len = std::min<unsigned>(w.found[k].len, room);
                const uint32_t dist_key = model.dist[kSymbols.dist_slot(w.found[k].dist)] << 9;
                // Every length up to `full`; past it (and for a match of
                // `nice` bytes) only the match's own length.
                const unsigned last = match_len >= w.nice ? 0 : std::min(match_len, w.full);
                if (len <= last) {
                    const __m256i d = _mm256_set1_epi32(int(dist_key));
                    const unsigned tail = (last - len) & ~7u;
                    for (unsigned o = len; o < len + tail; o += 8) {
                        low = _mm256_min_epu32(
                            low, _mm256_add_epi32(
                                     _mm256_add_epi32(load(len_key + o), load(ahead + o)), d));
                    }
                    // The last eight, the lanes past `last` at the largest key.
                    const unsigned o = len + tail;
                    const __m256i past = _mm256_cmpgt_epi32(lane, _mm256_set1_epi32(int(last - o)));
                    low = _mm256_min_epu32(
                        low, _mm256_or_si256(
                                 _mm256_add_epi32(
                                     _mm256_add_epi32(load(len_key + o), load(ahead + o)), d),
                                 past));
                    len = last + 1;
                }
                if (len <= match_len) {
                    len = match_len;
                    best = std::min(best, len_key[len] + dist_key + ahead[len]);
                    len++;
                }
            }
            __m128i m =
                _mm_min_epu32(_mm256_castsi256_si128(low), _mm256_extracti128_si256(low, 1));
            m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0x4e));
            m = _mm_min_epu32(m, _mm_shuffle_epi32(m, 0xb1));
            best = std::min(best, uint32_t(_mm_cvtsi128_si32(m)));
        }
        to_end[i] = best & ~511u;
        const unsigned code = best & 511;
        if (code == 0) {
            choice[i] = {w.in[i], 0};
            continue;
        }
        // The match whose lengths hold the one chosen: lengths rise from
        // match to match.
        const unsigned len = code + 2;
        uint32_t k = start;
        while (std::min<unsigned>(w.found[k].len, room) < len) k++;
        choice[i] = {uint16_t(len), w.found[k].dist};
    }
}
#endif

std::atomic<bool> vector_code{true};

}  // namespace

struct SmallDeflate::State {
    int level = 9;
    Params params;  // for the block being encoded, by the level and its size
    const uint8_t* in = nullptr;
    size_t n = 0;
    TreeMatchFinder tree;
    // Every match of every position, for the minimum-cost parse.
    std::vector<Match> matches;
    std::vector<uint32_t> match_start;
    std::vector<uint32_t> cost;       // to the end, for the vector parse
    std::vector<uint64_t> cost_keys;  // to the end, for the portable parse
    std::vector<Step> choice;
    // The parse being made, and the smallest one so far.
    std::vector<Step> steps, best_steps, fixed_steps;
    size_t num_steps = 0, best_num = 0, fixed_num = 0;
    uint64_t fixed_bits = UINT64_MAX;  // of the best parse for the static code
    Frequencies freq, best_freq;       // of the parse being made and of the smallest one
    DynamicCode code, best_code;
    // Two blocks where one code for the whole block does worse: the parse
    // split_steps[0, split_at) and [split_at, split_num) with their codes.
    std::vector<Step> split_steps;
    size_t split_at = 0, split_num = 0;
    uint64_t split_bits = UINT64_MAX;
    DynamicCode parts[2];
    Frequencies part_freq[2];
    std::vector<float> xlogx;  // x log2 x for counts up to the block size
    bool part_fixed[2] = {};
    CostModel model;

    void start(const uint8_t* data, size_t size);
    void collect_matches();
    void count_lazy_parse();
    void min_cost_parse(size_t from, size_t to);
    void try_split();
    uint64_t part_bits(const Step* first, size_t count, DynamicCode& part, Frequencies& f,
                       bool& fixed);
    void optimal();
    void keep_if_smaller();
    size_t write(size_t cap, uint8_t* out);
};

void SmallDeflate::State::start(const uint8_t* data, size_t size) {
    in = data;
    n = size;
    tree.reset(data, size);
    if (steps.size() < n) {
        steps.resize(n);
        best_steps.resize(n);
        fixed_steps.resize(n);
        split_steps.resize(n);
    }
    split_bits = UINT64_MAX;
    num_steps = 0;
    best_num = 0;
    fixed_num = 0;
    fixed_bits = UINT64_MAX;
    best_code.bits = UINT64_MAX;
}

// Finds the matches of every position once; the parses reuse them. After a
// match of `nice` bytes the positions it covers are only inserted.
void SmallDeflate::State::collect_matches() {
    if (match_start.size() < n + 1) {
        match_start.resize(n + 1);
        cost.resize(n + 1 + 7);  // 7 more that vector code may read and ignore
        choice.resize(n);
    }
    // The finder writes straight into the list; it records at most `depth`
    // matches per position, so the list only grows (doubling) when fewer
    // than that are left.
    if (matches.size() < n + params.depth) matches.resize(n + params.depth);
    size_t count = 0;
    for (size_t pos = 0; pos < n;) {
        match_start[pos] = uint32_t(count);
        if (count + params.depth > matches.size()) matches.resize(2 * matches.size());
        Match* at = matches.data() + count;
        const unsigned k = tree.find(pos, params.depth, params.nice, at);
        count += k;
        const unsigned longest = k ? at[k - 1].len : 0;
        if (longest == 0 || longest < std::min<size_t>(params.nice, n - pos)) {
            pos++;
            continue;
        }
        for (size_t q = pos + 1; q < pos + longest; q++) {
            match_start[q] = uint32_t(count);
            tree.insert(q, params.depth, params.nice);
        }
        pos += longest;
    }
    match_start[n] = uint32_t(count);
}

// A first parse for the cost model: lazy matching over the matches found.
// Only its symbol counts are kept (in freq); it is never the smallest parse.
void SmallDeflate::State::count_lazy_parse() {
    auto longest = [&](size_t pos) {
        return pos < n && match_start[pos] < match_start[pos + 1]
                   ? matches[match_start[pos + 1] - 1]
                   : Match{0, 0};
    };
    std::memset(freq.litlen, 0, sizeof freq.litlen);
    std::memset(freq.dist, 0, sizeof freq.dist);
    for (size_t pos = 0; pos < n;) {
        const Match cur = longest(pos);
        if (cur.len < kMinMatch || longest(pos + 1).len > cur.len) {
            freq.litlen[in[pos++]]++;
        } else {
            freq.litlen[257 + kSymbols.len_slot[cur.len]]++;
            freq.dist[kSymbols.dist_slot(cur.dist)]++;
            pos += cur.len;
        }
    }
    freq.litlen[kEndOfBlock]++;
}

// The cheapest way to the end from every position under the cost model,
// from the last position back; then the parse that follows it.
void SmallDeflate::State::min_cost_parse(size_t from, size_t to) {
    const Ways ways{model, in, matches.data(), match_start.data(), params.nice, params.full};
    bool packed = false;
#if ORVANEL_HAVE_AVX2_PATH
    packed = to - from <= kPackedMax && vector_code.load(std::memory_order_relaxed) &&
             __builtin_cpu_supports("avx2");
    if (packed) cheapest_ways_avx2(ways, from, to, cost.data(), choice.data());
#endif
    if (!packed) {
        if (cost_keys.size() < n + 1) cost_keys.resize(n + 1);
        cheapest_ways_portable(ways, from, to, cost_keys.data(), choice.data());
    }
    // A literal's choice holds its byte, as its step does.
    for (size_t pos = from; pos < to;) {
        const Step s = choice[pos];
        steps[num_steps++] = s;
        pos += s.dist ? s.len : 1;
    }
}

// Builds the dynamic code of the current parse and keeps the parse when it
// is the smallest so far, as a dynamic or as a static block.
void SmallDeflate::State::keep_if_smaller() {
    freq.count(steps.data(), num_steps);
    code.build(freq);
    const uint64_t fixed = static_block_bits(freq);
    if (fixed < fixed_bits) {
        fixed_bits = fixed;
        fixed_num = num_steps;
        std::copy(steps.begin(), steps.begin() + ptrdiff_t(num_steps), fixed_steps.begin());
    }
    if (code.bits >= best_code.bits) return;
    best_code = code;
    best_freq = freq;
    std::swap(steps, best_steps);
    best_num = num_steps;
}

void SmallDeflate::State::optimal() {
    collect_matches();
    count_lazy_parse();
    uint64_t last_bits = best_code.bits;
    for (unsigned pass = 0; pass < params.passes; pass++) {
        // The first minimum-cost parse weighs by the lazy parse's counts,
        // the later ones by the code of the parse before.
        if (pass == 0) {
            model.set(freq);
        } else {
            model.set(code.litlen, code.dist);
        }
        num_steps = 0;
        min_cost_parse(0, n);
        keep_if_smaller();
        if (code.bits == last_bits) break;  // the parse no longer changes
        last_bits = code.bits;
    }
    try_split();
}

// Size of one block of the split: dynamic or static, whichever is smaller.
uint64_t SmallDeflate::State::part_bits(const Step* first, size_t count, DynamicCode& part,
                                        Frequencies& f, bool& fixed) {
    f.count(first, count);
    part.build(f);
    const uint64_t fixed_size = static_block_bits(f);
    fixed = fixed_size < part.bits;
    return fixed ? fixed_size : part.bits;
}

// Data that changes within the block (a file's end and the next one's
// start, text then a table) codes smaller as two blocks with a code each.
// Picks the cut that an entropy estimate likes best among a few step
// boundaries of the best parse, checks it exactly, then parses each part
// once more with its own code as cost model.
void SmallDeflate::State::try_split() {
    const uint64_t whole = std::min(best_code.bits, fixed_bits);
    if (xlogx.size() < n + 2) {
        xlogx.resize(n + 2);
        for (size_t x = 1; x < xlogx.size(); x++) xlogx[x] = float(x) * std::log2(float(x));
    }
    // Entropy of each side (T log T - sum of c log c, per alphabet), kept up
    // to date step by step, plus extra bits and a few bits of header for
    // each symbol in use: a rough size of each side's block at every cut.
    const Frequencies& total = best_freq;
    uint32_t left_ll[kNumLitLen] = {}, left_d[kNumDist] = {};
    float sum_left[2] = {0, 0}, sum_right[2] = {0, 0};
    uint32_t tot_left[2] = {1, 0}, tot_right[2] = {0, 0}, used_left = 1, used_right = 0;
    for (unsigned s = 0; s < kNumLitLen; s++) {
        sum_right[0] += xlogx[total.litlen[s]];
        tot_right[0] += total.litlen[s];
        used_right += total.litlen[s] != 0;
    }
    for (unsigned s = 0; s < kNumDist; s++) {
        sum_right[1] += xlogx[total.dist[s]];
        tot_right[1] += total.dist[s];
        used_right += total.dist[s] != 0;
    }
    const uint64_t extra_total = total.extra_bits();
    auto move = [&](int alphabet, uint32_t& l, uint32_t r) {
        // One occurrence goes from the right side to the left.
        sum_left[alphabet] += xlogx[l + 1] - xlogx[l];
        sum_right[alphabet] += xlogx[r - 1] - xlogx[r];
        used_left += l == 0;
        used_right -= r == 1;
        l++;
        tot_left[alphabet]++;
        tot_right[alphabet]--;
    };
    auto entropy = [&](const uint32_t* t, const float* sum) {
        return xlogx[t[0]] - sum[0] + xlogx[t[1]] - sum[1];
    };
    const float header = 4.0f;
    float best_estimate =
        entropy(tot_right, sum_right) + float(extra_total) + header * float(used_right);
    size_t cut = 0, cut_pos = 0, pos = 0;
    for (size_t j = 0; j + 1 < best_num; j++) {
        const Step st = best_steps[j];
        if (st.dist == 0) {
            move(0, left_ll[st.len], total.litlen[st.len] - left_ll[st.len]);
        } else {
            const unsigned ls = kSymbols.len_slot[st.len], ds = kSymbols.dist_slot(st.dist);
            move(0, left_ll[257 + ls], total.litlen[257 + ls] - left_ll[257 + ls]);
            move(1, left_d[ds], total.dist[ds] - left_d[ds]);
        }
        pos += st.dist ? st.len : 1;
        const float estimate = entropy(tot_left, sum_left) + entropy(tot_right, sum_right) +
                               float(extra_total) + header * float(used_left + used_right) + 40;
        if (estimate < best_estimate) {
            best_estimate = estimate;
            cut = j + 1;
            cut_pos = pos;
        }
    }
    if (cut == 0) return;
    bool fixed[2];
    DynamicCode first, second;
    Frequencies first_freq, second_freq;
    const uint64_t bits =
        part_bits(best_steps.data(), cut, first, first_freq, fixed[0]) +
        part_bits(best_steps.data() + cut, best_num - cut, second, second_freq, fixed[1]);
    if (bits >= whole) return;
    // Parse each part again under its own code.
    num_steps = 0;
    fixed[0] ? model.set(static_litlen_lengths(), static_dist_lengths())
             : model.set(first.litlen, first.dist);
    min_cost_parse(0, cut_pos);
    const size_t at = num_steps;
    fixed[1] ? model.set(static_litlen_lengths(), static_dist_lengths())
             : model.set(second.litlen, second.dist);
    min_cost_parse(cut_pos, n);
    bool refixed[2];
    const uint64_t rebits =
        part_bits(steps.data(), at, parts[0], part_freq[0], refixed[0]) +
        part_bits(steps.data() + at, num_steps - at, parts[1], part_freq[1], refixed[1]);
    if (rebits < bits) {
        std::swap(steps, split_steps);
        split_at = at;
        split_num = num_steps;
        split_bits = rebits;
        part_fixed[0] = refixed[0];
        part_fixed[1] = refixed[1];
        return;
    }
    std::copy(best_steps.begin(), best_steps.begin() + ptrdiff_t(best_num), split_steps.begin());
    split_at = cut;
    split_num = best_num;
    split_bits = bits;
    parts[0] = first;
    parts[1] = second;
    part_freq[0] = first_freq;
    part_freq[1] = second_freq;
    part_fixed[0] = fixed[0];
    part_fixed[1] = fixed[1];
}

// Writes the smallest of the dynamic block, the static block and stored
// blocks for the best parse; 0 when it does not fit in cap.
size_t SmallDeflate::State::write(size_t cap, uint8_t* out) {
    const size_t counts[2] = {split_at, split_num - split_at};
    const Step* first[2] = {split_steps.data(), split_steps.data() + split_at};
    auto bytes = [](uint64_t bits) {
        return bits == UINT64_MAX ? SIZE_MAX : size_t((bits + 7) / 8);
    };
    size_t dynamic = bytes(best_code.bits), split = bytes(split_bits);
    const size_t fixed = bytes(fixed_bits), stored = stored_size(n);
    size_t size = std::min({dynamic, fixed, split, stored});
    // The codes of the form chosen take their smallest header, which can
    // only make it smaller still.
    if (size == dynamic) {
        best_code.build_for_small_header(best_freq);
        size = dynamic = bytes(best_code.bits);
    } else if (size == split) {
        for (int p = 0; p < 2; p++) {
            if (part_fixed[p]) continue;
            split_bits -= parts[p].bits;
            parts[p].build_for_small_header(part_freq[p]);
            split_bits += parts[p].bits;
        }
        size = split = bytes(split_bits);
    }
    if (size > cap) return 0;
    BitWriter w(out);
    if (size == dynamic) {
        put_dynamic_block(w, best_code, best_steps.data(), best_num, true);
    } else if (size == fixed) {
        put_static_block(w, fixed_steps.data(), fixed_num, true);
    } else if (size == split) {
        for (int p = 0; p < 2; p++) {
            if (part_fixed[p]) {
                put_static_block(w, first[p], counts[p], p == 1);
            } else {
                put_dynamic_block(w, parts[p], first[p], counts[p], p == 1);
            }
        }
    } else {
        return write_stored(in, n, out);
    }
    return w.flush();
}

SmallDeflate::SmallDeflate(int level) : s_(std::make_unique<State>()) {
    s_->level = level >= 9 ? 9 : 8;
}

SmallDeflate::~SmallDeflate() = default;

void SmallDeflate::allow_vector_code(bool allow) {
    vector_code.store(allow, std::memory_order_relaxed);
}

size_t SmallDeflate::raw(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
    State& s = *s_;
    s.params = kParams[s.level - 8][n <= kSmallBlock ? 0 : 1];
    s.start(in, n);
    s.optimal();
    return s.write(cap, out);
}

size_t SmallDeflate::zlib(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
    if (cap < 6) return 0;
    const size_t size = raw(in, n, out + 2, cap - 6);
    if (size == 0) return 0;
    // Deflate with a 32 KiB window, the hint of the slowest compression, and
    // a check that makes the header a multiple of 31.
    const unsigned cmf = 0x78;
    unsigned flg = 3 << 6;
    flg += 31 - (cmf * 256 + flg) % 31;
    out[0] = uint8_t(cmf);
    out[1] = uint8_t(flg);
    const uint32_t adler = libdeflate_adler32(1, in, n);
    uint8_t* tail = out + 2 + size;
    for (int i = 0; i < 4; i++) tail[i] = uint8_t(adler >> (24 - 8 * i));
    return size + 6;
}

}  // namespace orvanel::codec
