#include "deflate/encoder.h"

#include <libdeflate.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "deflate/block_writer.h"
#include "deflate/match_finder.h"
#include "deflate/parse.h"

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

const Params& params_for(int level, size_t n) {
    return kParams[level - 8][n <= kSmallBlock ? 0 : 1];
}

// Every match of every position of one block, found once for all parses:
// the matches of position p are found[start[p], start[p + 1]), longest last.
class MatchList {
  public:
    // Room for a block of n bytes: at most `depth` matches a position.
    void reserve(size_t n, unsigned depth) {
        tree_.reserve(n);
        found_.reserve((n + 1) * depth);
        start_.reserve(n + 1);
    }

    // After a match of `nice` bytes the positions it covers are only
    // inserted into the tree.
    void collect(const uint8_t* in, size_t n, const Params& p) {
        in_ = in;
        n_ = n;
        tree_.reset(in, n);
        start_.resize(n + 1);
        // The finder writes straight into the list, at most `depth` matches
        // a position, so the list grows (doubling, within what was reserved
        // for blocks of this size) only when fewer than that are left.
        const size_t most = (n + 1) * p.depth;
        size_t count = 0;
        for (size_t pos = 0; pos < n;) {
            start_[pos] = uint32_t(count);
            if (count + p.depth > found_.size())
                found_.resize(std::min(std::max(2 * found_.size(), count + p.depth), most));
            Match* at = found_.data() + count;
            const unsigned k = tree_.find(pos, p.depth, p.nice, at);
            count += k;
            const unsigned longest = k ? at[k - 1].len : 0;
            if (longest == 0 || longest < std::min<size_t>(p.nice, n - pos)) {
                pos++;
                continue;
            }
            for (size_t q = pos + 1; q < pos + longest; q++) {
                start_[q] = uint32_t(count);
                tree_.insert(q, p.depth, p.nice);
            }
            pos += longest;
        }
        start_[n] = uint32_t(count);
    }

    Ways ways(const CostModel& model, const Params& p) const {
        return Ways{model, in_, found_.data(), start_.data(), p.nice, p.full};
    }

    // The symbol counts of a lazy parse over the matches: a first cost
    // model, never itself the smallest parse.
    void count_lazy_parse(Frequencies& freq) const {
        auto longest = [&](size_t pos) {
            return pos < n_ && start_[pos] < start_[pos + 1] ? found_[start_[pos + 1] - 1]
                                                             : Match{0, 0};
        };
        std::memset(freq.litlen, 0, sizeof freq.litlen);
        std::memset(freq.dist, 0, sizeof freq.dist);
        for (size_t pos = 0; pos < n_;) {
            const Match cur = longest(pos);
            if (cur.len < kMinMatch || longest(pos + 1).len > cur.len) {
                freq.litlen[in_[pos++]]++;
            } else {
                freq.litlen[kFirstLength + kSlots.len_slot[cur.len]]++;
                freq.dist[kSlots.dist_slot(cur.dist)]++;
                pos += cur.len;
            }
        }
        freq.litlen[kEndOfBlock]++;
    }

  private:
    const uint8_t* in_ = nullptr;
    size_t n_ = 0;
    TreeMatchFinder tree_;
    std::vector<Match> found_;
    std::vector<uint32_t> start_;
};

// The minimum-cost parse of a stretch under a cost model, with the vector
// code where the instruction set has it (the same parse either way).
class MinCostParser {
  public:
    explicit MinCostParser(CpuSet set) : vector_(set >= CpuSet::avx2) {}

    void reserve(size_t n) {
        cost_.reserve(n + 8);
        cost_keys_.reserve(n + 1);
        choice_.reserve(n);
    }

    // Appends the parse of [from, to) to steps[count...]; returns the new
    // count. A literal's step holds its byte.
    size_t parse(const Ways& ways, size_t from, size_t to, Step* steps, size_t count) {
        if (choice_.size() < to) choice_.resize(to);
        bool done = false;
#if defined(__x86_64__)
        if (vector_ && to - from <= kPackedMax) {
            if (cost_.size() < to + 8) cost_.resize(to + 8);
            cheapest_ways_avx2(ways, from, to, cost_.data(), choice_.data());
            done = true;
        }
#endif
        if (!done) {
            if (cost_keys_.size() < to + 1) cost_keys_.resize(to + 1);
            cheapest_ways_portable(ways, from, to, cost_keys_.data(), choice_.data());
        }
        for (size_t pos = from; pos < to;) {
            const Step s = choice_[pos];
            steps[count++] = s;
            pos += s.dist ? s.len : 1;
        }
        return count;
    }

  private:
    bool vector_;
    std::vector<uint32_t> cost_;       // to the end, for the vector parse
    std::vector<uint64_t> cost_keys_;  // to the end, for the portable parse
    std::vector<Step> choice_;
};

// A parse and its symbol counts.
struct Parse {
    std::vector<Step> steps;
    size_t num = 0;
    Frequencies freq;

    void count() { freq.count(steps.data(), num); }
};

// Size of one block of a split: dynamic or static, whichever is smaller.
uint64_t part_bits(const Step* first, size_t count, DynamicCode& part, Frequencies& f,
                   bool& fixed) {
    f.count(first, count);
    part.build(f);
    const uint64_t fixed_size = static_block_bits(f);
    fixed = fixed_size < part.bits;
    return fixed ? fixed_size : part.bits;
}

// Two blocks with a code each: the parse steps[0, at) and [at, num).
struct Split {
    std::vector<Step> steps;
    size_t at = 0, num = 0;
    uint64_t bits = UINT64_MAX;
    DynamicCode parts[2];
    Frequencies freq[2];
    bool fixed[2] = {};

    // Sizes the parse from[0, count) cut before step `cut` into this
    // split's parts; returns the bits they take.
    uint64_t size(const Step* from, size_t cut, size_t count) {
        return part_bits(from, cut, parts[0], freq[0], fixed[0]) +
               part_bits(from + cut, count - cut, parts[1], freq[1], fixed[1]);
    }
};

// Where a parse would best be cut in two: the step boundary whose two sides
// an entropy estimate likes best, each side's entropy (T log T less the sum
// of c log c, per alphabet) kept up to date step by step, plus extra bits and
// a few bits of header for each symbol in use.
class CutFinder {
  public:
    void reserve(size_t n) { fill(n); }

    // The steps before the cut and the bytes they cover; 0 steps when one
    // block looks best.
    std::pair<size_t, size_t> find(const Parse& whole, size_t n) {
        fill(n);
        const Frequencies& total = whole.freq;
        // The end of block on the left from the start, everything else on
        // the right.
        std::fill(std::begin(left_ll_), std::end(left_ll_), 0);
        std::fill(std::begin(left_d_), std::end(left_d_), 0);
        sum_left_[0] = sum_left_[1] = sum_right_[0] = sum_right_[1] = 0;
        tot_left_[0] = 1;
        tot_left_[1] = tot_right_[0] = tot_right_[1] = 0;
        used_left_ = 1;
        used_right_ = 0;
        for (unsigned s = 0; s < kNumLitLen; s++) add_right(0, total.litlen[s]);
        for (unsigned s = 0; s < kNumDist; s++) add_right(1, total.dist[s]);
        const float extra = float(total.extra_bits());
        float best = entropy(tot_right_, sum_right_) + extra + kHeader * float(used_right_);
        size_t cut = 0, cut_pos = 0, pos = 0;
        for (size_t j = 0; j + 1 < whole.num; j++) {
            const Step st = whole.steps[j];
            if (st.dist == 0) {
                move(0, left_ll_[st.len], total.litlen[st.len]);
            } else {
                const unsigned ls = kFirstLength + kSlots.len_slot[st.len];
                const unsigned ds = kSlots.dist_slot(st.dist);
                move(0, left_ll_[ls], total.litlen[ls]);
                move(1, left_d_[ds], total.dist[ds]);
            }
            pos += st.dist ? st.len : 1;
            const float estimate = entropy(tot_left_, sum_left_) + entropy(tot_right_, sum_right_) +
                                   extra + kHeader * float(used_left_ + used_right_) + 40;
            if (estimate < best) {
                best = estimate;
                cut = j + 1;
                cut_pos = pos;
            }
        }
        return {cut, cut_pos};
    }

  private:
    static constexpr float kHeader = 4.0f;

    void fill(size_t n) {
        if (xlogx_.size() >= n + 2) return;
        const size_t from = std::max<size_t>(xlogx_.size(), 1);
        xlogx_.resize(n + 2);
        for (size_t x = from; x < xlogx_.size(); x++) xlogx_[x] = float(x) * std::log2(float(x));
    }
    void add_right(int alphabet, uint32_t count) {
        sum_right_[alphabet] += xlogx_[count];
        tot_right_[alphabet] += count;
        used_right_ += count != 0;
    }
    // One occurrence of a symbol (`total` of it in all, `left` of them left
    // of the cut so far) goes from the right side to the left.
    void move(int alphabet, uint32_t& left, uint32_t total) {
        const uint32_t right = total - left;
        sum_left_[alphabet] += xlogx_[left + 1] - xlogx_[left];
        sum_right_[alphabet] += xlogx_[right - 1] - xlogx_[right];
        used_left_ += left == 0;
        used_right_ -= right == 1;
        left++;
        tot_left_[alphabet]++;
        tot_right_[alphabet]--;
    }
    float entropy(const uint32_t* t, const float* sum) const {
        return xlogx_[t[0]] - sum[0] + xlogx_[t[1]] - sum[1];
    }

    std::vector<float> xlogx_;  // x log2 x for counts up to the block size
    uint32_t left_ll_[kNumLitLen] = {}, left_d_[kNumDist] = {};
    float sum_left_[2] = {}, sum_right_[2] = {};
    uint32_t tot_left_[2] = {}, tot_right_[2] = {}, used_left_ = 0, used_right_ = 0;
};

}  // namespace

// One block's encoding: its matches, the parses made of them, and the
// smallest block found so far in each form (one dynamic block, one static
// block, two blocks).
struct SmallDeflate::State {
    explicit State(CpuSet set) : parser(set) {}

    int level = 9;
    Params params;  // for the block being encoded, by the level and its size
    const uint8_t* in = nullptr;
    size_t n = 0;
    MatchList matches;
    MinCostParser parser;
    CostModel model;
    Parse cur, best;  // the parse being made, and the smallest as one dynamic block
    DynamicCode code, best_code;
    Parse fixed;  // the smallest as a static block
    uint64_t fixed_bits = UINT64_MAX;
    Split split;
    CutFinder cuts;

    void reserve(size_t size);
    void encode(const uint8_t* data, size_t size);
    void keep_if_smaller();
    void try_split();
    size_t write(size_t cap, uint8_t* out);
};

void SmallDeflate::State::reserve(size_t size) {
    matches.reserve(size, params_for(level, size).depth);
    parser.reserve(size);
    cuts.reserve(size);
    for (std::vector<Step>* steps : {&cur.steps, &best.steps, &fixed.steps, &split.steps}) {
        if (steps->size() < size) steps->resize(size);
    }
}

// Minimum-cost parses, each kept when it is the smallest so far, then a try
// at two blocks.
void SmallDeflate::State::encode(const uint8_t* data, size_t size) {
    in = data;
    n = size;
    reserve(n);
    split.bits = UINT64_MAX;
    fixed_bits = UINT64_MAX;
    best.num = fixed.num = 0;
    best_code.bits = UINT64_MAX;
    matches.collect(in, n, params);
    matches.count_lazy_parse(cur.freq);
    uint64_t last_bits = best_code.bits;
    for (unsigned pass = 0; pass < params.passes; pass++) {
        // The first minimum-cost parse weighs by the lazy parse's counts,
        // the later ones by the code of the parse before.
        if (pass == 0) {
            model.set(cur.freq);
        } else {
            model.set(code.litlen, code.dist);
        }
        cur.num = parser.parse(matches.ways(model, params), 0, n, cur.steps.data(), 0);
        keep_if_smaller();
        if (code.bits == last_bits) break;  // the parse no longer changes
        last_bits = code.bits;
    }
    try_split();
}

// Builds the dynamic code of the current parse and keeps the parse when it
// is the smallest so far, as a dynamic or as a static block.
void SmallDeflate::State::keep_if_smaller() {
    cur.count();
    code.build(cur.freq);
    const uint64_t static_bits = static_block_bits(cur.freq);
    if (static_bits < fixed_bits) {
        fixed_bits = static_bits;
        fixed.num = cur.num;
        std::copy(cur.steps.begin(), cur.steps.begin() + ptrdiff_t(cur.num), fixed.steps.begin());
    }
    if (code.bits >= best_code.bits) return;
    best_code = code;
    std::swap(cur, best);
}

// Data that changes within the block (a file's end and the next one's
// start, text then a table) codes smaller as two blocks with a code each.
// The cut the estimate likes best is checked exactly, then each part is
// parsed once more with its own code as cost model.
void SmallDeflate::State::try_split() {
    const uint64_t whole = std::min(best_code.bits, fixed_bits);
    const auto [cut, cut_pos] = cuts.find(best, n);
    if (cut == 0) return;
    Split first;
    const uint64_t bits = first.size(best.steps.data(), cut, best.num);
    if (bits >= whole) return;
    // Parse each part again under its own code.
    auto set_model = [&](int p) {
        first.fixed[p] ? model.set(static_litlen_lengths(), static_dist_lengths())
                       : model.set(first.parts[p].litlen, first.parts[p].dist);
    };
    set_model(0);
    const size_t at = parser.parse(matches.ways(model, params), 0, cut_pos, cur.steps.data(), 0);
    set_model(1);
    const size_t num = parser.parse(matches.ways(model, params), cut_pos, n, cur.steps.data(), at);
    const uint64_t rebits = split.size(cur.steps.data(), at, num);
    if (rebits < bits) {
        std::swap(cur.steps, split.steps);
        split.at = at;
        split.num = num;
        split.bits = rebits;
        return;
    }
    std::copy(best.steps.begin(), best.steps.begin() + ptrdiff_t(best.num), split.steps.begin());
    split.at = cut;
    split.num = best.num;
    split.bits = bits;
    for (int p = 0; p < 2; p++) {
        split.parts[p] = first.parts[p];
        split.freq[p] = first.freq[p];
        split.fixed[p] = first.fixed[p];
    }
}

// Writes the smallest of the dynamic block, the static block, the two blocks
// and stored blocks; 0 when it does not fit in cap.
size_t SmallDeflate::State::write(size_t cap, uint8_t* out) {
    auto bytes = [](uint64_t bits) {
        return bits == UINT64_MAX ? SIZE_MAX : size_t((bits + 7) / 8);
    };
    size_t dynamic = bytes(best_code.bits), two = bytes(split.bits);
    const size_t one_static = bytes(fixed_bits), stored = stored_size(n);
    size_t size = std::min({dynamic, one_static, two, stored});
    // The codes of the form chosen take their smallest header, which can
    // only make it smaller still.
    if (size == dynamic) {
        best_code.build_for_small_header(best.freq);
        size = dynamic = bytes(best_code.bits);
    } else if (size == two) {
        for (int p = 0; p < 2; p++) {
            if (split.fixed[p]) continue;
            split.bits -= split.parts[p].bits;
            split.parts[p].build_for_small_header(split.freq[p]);
            split.bits += split.parts[p].bits;
        }
        size = two = bytes(split.bits);
    }
    if (size > cap) return 0;
    BitWriter w(out);
    if (size == dynamic) {
        put_dynamic_block(w, best_code, best.steps.data(), best.num, true);
    } else if (size == one_static) {
        put_static_block(w, fixed.steps.data(), fixed.num, true);
    } else if (size == two) {
        const size_t counts[2] = {split.at, split.num - split.at};
        const Step* first[2] = {split.steps.data(), split.steps.data() + split.at};
        for (int p = 0; p < 2; p++) {
            if (split.fixed[p]) {
                put_static_block(w, first[p], counts[p], p == 1);
            } else {
                put_dynamic_block(w, split.parts[p], first[p], counts[p], p == 1);
            }
        }
    } else {
        return write_stored(in, n, out);
    }
    return w.flush();
}

SmallDeflate::SmallDeflate(int level, CpuSet set) : s_(std::make_unique<State>(set)) {
    s_->level = level >= 9 ? 9 : 8;
}

SmallDeflate::~SmallDeflate() = default;

void SmallDeflate::reserve(size_t n) {
    s_->reserve(n);
}

size_t SmallDeflate::raw(const uint8_t* in, size_t n, uint8_t* out, size_t cap) {
    State& s = *s_;
    s.params = params_for(s.level, n);
    s.encode(in, n);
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
