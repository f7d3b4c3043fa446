#include "deflate_blocks.h"

#include <algorithm>
#include <cstring>

namespace orvanel::codec::deflate {

namespace {

const uint8_t kCodeLenOrder[19] = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                   11, 4,  12, 3, 13, 2, 14, 1, 15};

struct StaticLengths {
    uint8_t litlen[kNumLitLen];
    uint8_t dist[kNumDist];
    constexpr StaticLengths() : litlen(), dist() {
        for (unsigned s = 0; s < kNumLitLen; s++) {
            litlen[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
        }
        for (unsigned s = 0; s < kNumDist; s++) dist[s] = 5;
    }
};
constexpr StaticLengths kStatic{};

// Code lengths of an optimal prefix code, computed in place (Moffat and
// Katajainen): on entry a[0..n) holds the weights in ascending order, on exit
// the depth of each leaf (deepest first). Needs n >= 2.
void minimum_redundancy(uint32_t* a, unsigned n) {
    // Combine the two lightest items, leaves or internal nodes, n - 1 times;
    // internal nodes overwrite the front of the array with parent links.
    a[0] += a[1];
    unsigned root = 0, leaf = 2;
    for (unsigned next = 1; next < n - 1; next++) {
        if (leaf >= n || a[root] < a[leaf]) {
            a[next] = a[root];
            a[root++] = next;
        } else {
            a[next] = a[leaf++];
        }
        if (leaf >= n || (root < next && a[root] < a[leaf])) {
            a[next] += a[root];
            a[root++] = next;
        } else {
            a[next] += a[leaf++];
        }
    }
    // Depths of the internal nodes, from the root down.
    a[n - 2] = 0;
    for (int next = int(n) - 3; next >= 0; next--) a[next] = a[a[next]] + 1;
    // Depths of the leaves: at each depth, the nodes that are not internal.
    int avail = 1, used = 0, depth = 0, root_i = int(n) - 2, next_i = int(n) - 1;
    while (avail > 0) {
        while (root_i >= 0 && int(a[root_i]) == depth) {
            used++;
            root_i--;
        }
        while (avail > used) {
            a[next_i--] = uint32_t(depth);
            avail--;
        }
        avail = 2 * used;
        depth++;
        used = 0;
    }
}

// Brings depths (deepest first) within max_len while keeping the code
// complete: leaves past the limit move up, and for each surplus unit of
// the Kraft sum a shallower leaf moves one level down.
void limit_depths(uint32_t* depth, unsigned n, unsigned max_len) {
    if (depth[0] <= max_len) return;
    unsigned count[16] = {};
    for (unsigned i = 0; i < n; i++) count[std::min(depth[i], uint32_t(max_len))]++;
    uint32_t kraft = 0;
    for (unsigned len = 1; len <= max_len; len++) kraft += count[len] << (max_len - len);
    for (; kraft > (1u << max_len); kraft--) {
        count[max_len]--;
        for (unsigned len = max_len - 1; len > 0; len--) {
            if (count[len]) {
                count[len]--;
                count[len + 1] += 2;
                break;
            }
        }
    }
    unsigned i = 0;
    for (unsigned len = max_len; len > 0; len--) {
        for (unsigned k = 0; k < count[len]; k++) depth[i++] = len;
    }
}

struct ByteReversal {
    uint8_t table[256] = {};
    constexpr ByteReversal() {
        for (unsigned b = 0; b < 256; b++) {
            for (unsigned i = 0; i < 8; i++) table[b] |= uint8_t(((b >> i) & 1) << (7 - i));
        }
    }
};
constexpr ByteReversal kReversed{};

uint32_t reverse_bits(uint32_t code, unsigned len) {
    const uint32_t r = uint32_t(kReversed.table[code & 0xff]) << 8 | kReversed.table[code >> 8];
    return r >> (16 - len);
}

// Canonical codes for lengths, bit-reversed for writing least significant
// bit first.
void canonical_codes(const uint8_t* lens, unsigned n, uint16_t* codes) {
    unsigned count[16] = {}, next[16] = {};
    for (unsigned s = 0; s < n; s++) count[lens[s]]++;
    count[0] = 0;
    unsigned code = 0;
    for (unsigned len = 1; len < 16; len++) {
        code = (code + count[len - 1]) << 1;
        next[len] = code;
    }
    for (unsigned s = 0; s < n; s++) {
        codes[s] = lens[s] ? uint16_t(reverse_bits(next[lens[s]]++, lens[s])) : 0;
    }
}

uint64_t data_bits(const Frequencies& f, const uint8_t* litlen, const uint8_t* dist) {
    uint64_t bits = f.extra_bits();
    for (unsigned s = 0; s < kNumLitLen; s++) bits += uint64_t(f.litlen[s]) * litlen[s];
    for (unsigned s = 0; s < kNumDist; s++) bits += uint64_t(f.dist[s]) * dist[s];
    return bits;
}

void write_steps(BitWriter& w, const Step* steps, size_t count, const uint8_t* litlen_lens,
                 const uint8_t* dist_lens) {
    uint16_t lit[kNumLitLen], dist[kNumDist];
    canonical_codes(litlen_lens, kNumLitLen, lit);
    canonical_codes(dist_lens, kNumDist, dist);
    for (size_t i = 0; i < count; i++) {
        const Step s = steps[i];
        if (s.dist == 0) {
            w.put(lit[s.len], litlen_lens[s.len]);
            continue;
        }
        const unsigned ls = kSymbols.len_slot[s.len], ds = kSymbols.dist_slot(s.dist);
        const unsigned len_bits = litlen_lens[257 + ls];
        w.put(lit[257 + ls] | uint32_t(s.len - kSymbols.len_base[ls]) << len_bits,
              len_bits + kSymbols.len_extra[ls]);
        w.put(dist[ds] | uint32_t(s.dist - kSymbols.dist_base[ds]) << dist_lens[ds],
              dist_lens[ds] + kSymbols.dist_extra[ds]);
    }
    w.put(lit[kEndOfBlock], litlen_lens[kEndOfBlock]);
}

// A run of equal code lengths in the sequence the header sends.
struct LengthRun {
    uint8_t value;
    uint16_t count;
};

// The runs of the code lengths a header sends: the literal/length code's,
// then the distance code's, as one sequence.
unsigned length_runs(const DynamicCode& code, LengthRun* runs) {
    uint8_t seq[kNumLitLen + kNumDist];
    std::memcpy(seq, code.litlen, code.num_litlen);
    std::memcpy(seq + code.num_litlen, code.dist, code.num_dist);
    const unsigned n = code.num_litlen + code.num_dist;
    unsigned num = 0;
    for (unsigned i = 0; i < n;) {
        unsigned end = i + 1;
        while (end < n && seq[end] == seq[i]) end++;
        runs[num++] = {seq[i], uint16_t(end - i)};
        i = end;
    }
    return num;
}

// Run-length codes of the runs of code lengths, handed to token(symbol,
// extra). `use` says which of the repeat symbols may be used: 1 for 16
// (repeat the previous length), 2 for 17 (3-10 zeros), 4 for 18 (11-138
// zeros); the smallest header may leave some out.
template <class Token>
void code_length_tokens(const LengthRun* runs, unsigned num_runs, unsigned use, Token token) {
    for (unsigned r = 0; r < num_runs; r++) {
        const unsigned v = runs[r].value;
        unsigned run = runs[r].count;
        if (v == 0 && (use & 6)) {
            if (use & 4) {
                for (; run >= 11; run -= std::min(run, 138u)) token(18, std::min(run, 138u) - 11);
            }
            if (use & 2) {
                for (; run >= 3; run -= std::min(run, 10u)) token(17, std::min(run, 10u) - 3);
            }
        } else {
            token(v, 0);
            run--;
            if (use & 1) {
                for (; run >= 3; run -= std::min(run, 6u)) token(16, std::min(run, 6u) - 3);
            }
        }
        for (; run > 0; run--) token(v, 0);
    }
}

const uint8_t kCodeLenExtra[19] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 3, 7};

// Sorts keys (frequency << 9 | symbol, made in symbol order) ascending. A
// few keys take an insertion sort; more take a radix sort on the frequency,
// a byte at a time and only as many bytes as the largest one has, which is
// stable and so keeps equal frequencies in symbol order, like a full sort.
void sort_keys(uint32_t* keys, unsigned m) {
    if (m <= 24) {
        for (unsigned i = 1; i < m; i++) {
            const uint32_t k = keys[i];
            unsigned j = i;
            for (; j > 0 && keys[j - 1] > k; j--) keys[j] = keys[j - 1];
            keys[j] = k;
        }
        return;
    }
    uint32_t top = 0;
    for (unsigned i = 0; i < m; i++) top |= keys[i];
    uint32_t tmp[kNumLitLen];
    uint32_t *from = keys, *to = tmp;
    for (unsigned shift = 9; shift < 32 && (top >> shift) != 0; shift += 8) {
        unsigned count[256] = {};
        for (unsigned i = 0; i < m; i++) count[(from[i] >> shift) & 255]++;
        unsigned at = 0;
        for (unsigned d = 0; d < 256; d++) {
            const unsigned c = count[d];
            count[d] = at;
            at += c;
        }
        for (unsigned i = 0; i < m; i++) to[count[(from[i] >> shift) & 255]++] = from[i];
        std::swap(from, to);
    }
    if (from != keys) std::memcpy(keys, from, m * sizeof keys[0]);
}

}  // namespace

void Frequencies::count(const Step* steps, size_t n) {
    std::memset(litlen, 0, sizeof litlen);
    std::memset(dist, 0, sizeof dist);
    for (size_t i = 0; i < n; i++) {
        const Step s = steps[i];
        if (s.dist == 0) {
            litlen[s.len]++;
        } else {
            litlen[257 + kSymbols.len_slot[s.len]]++;
            dist[kSymbols.dist_slot(s.dist)]++;
        }
    }
    litlen[kEndOfBlock]++;
}

uint64_t Frequencies::extra_bits() const {
    uint64_t bits = 0;
    for (unsigned i = 0; i < 29; i++) bits += uint64_t(litlen[257 + i]) * kSymbols.len_extra[i];
    for (unsigned i = 0; i < 30; i++) bits += uint64_t(dist[i]) * kSymbols.dist_extra[i];
    return bits;
}

void huffman_lengths(const uint32_t* freq, unsigned n, unsigned max_len, uint8_t* lens) {
    // Sort keys: frequency above, symbol below (frequencies stay below 2^23
    // for any block under 8 MiB; larger counts are clamped, which only
    // loosens the ordering).
    // Every symbol's key is written and only those that occur kept: which
    // symbols occur follows the data, and a branch would often guess wrong.
    uint32_t keys[kNumLitLen];
    unsigned m = 0;
    std::memset(lens, 0, n);
    for (unsigned s = 0; s < n; s++) {
        keys[m] = std::min<uint32_t>(freq[s], (1u << 23) - 1) << 9 | s;
        m += freq[s] != 0;
    }
    if (m < 2) {
        // Two 1-bit codes: the symbol that occurs (if any) and a neighbour.
        const unsigned s = m ? keys[0] & 511 : 0;
        lens[s] = 1;
        lens[s == 0 ? 1 : 0] = 1;
        return;
    }
    sort_keys(keys, m);
    uint32_t depth[kNumLitLen];
    for (unsigned i = 0; i < m; i++) depth[i] = keys[i] >> 9;
    minimum_redundancy(depth, m);
    limit_depths(depth, m, max_len);
    for (unsigned i = 0; i < m; i++) lens[keys[i] & 511] = uint8_t(depth[i]);
}

void even_out(uint32_t* counts, unsigned n) {
    constexpr unsigned kMinRun = 4, kNear = 6, kNearPercent = 35;
    for (unsigned i = 0; i < n;) {
        if (counts[i] == 0) {
            i++;
            continue;
        }
        unsigned j = i + 1;
        uint64_t sum = counts[i];
        for (; j < n && counts[j] != 0; j++) {
            const uint64_t mean = sum / (j - i);
            const uint64_t near = std::max<uint64_t>(kNear, mean * kNearPercent / 100);
            const uint64_t c = counts[j];
            if ((c > mean ? c - mean : mean - c) > near) break;
            sum += c;
        }
        if (j - i >= kMinRun) {
            // Rounded to the nearest; at least 1, as every count of the run is.
            std::fill(counts + i, counts + j, uint32_t((sum + (j - i) / 2) / (j - i)));
        }
        i = j;
    }
}

void DynamicCode::build(const Frequencies& freq, bool all_headers) {
    build_sized(freq, freq, all_headers);
}

void DynamicCode::build_for_small_header(const Frequencies& freq) {
    choose_header(true);
    Frequencies even = freq;
    even_out(even.litlen, 286);
    even_out(even.dist, 30);
    if (std::memcmp(&even, &freq, sizeof even) == 0) return;
    DynamicCode other;
    other.build_sized(even, freq, true);
    if (other.bits < bits) *this = other;
}

void DynamicCode::build_sized(const Frequencies& lengths_from, const Frequencies& freq,
                              bool all_headers) {
    huffman_lengths(lengths_from.litlen, 286, 15, litlen);
    huffman_lengths(lengths_from.dist, 30, 15, dist);
    litlen[286] = litlen[287] = 0;
    dist[30] = dist[31] = 0;
    num_litlen = 286;
    while (num_litlen > 257 && litlen[num_litlen - 1] == 0) num_litlen--;
    num_dist = 30;
    while (num_dist > 1 && dist[num_dist - 1] == 0) num_dist--;

    header_bits = 0;
    bits = 3 + data_bits(freq, litlen, dist);
    choose_header(all_headers);
}

namespace {

// How many of each code length symbol the tokens of runs take, for every
// choice of repeat symbols at once (by `use`, as code_length_tokens takes
// it): a run of nonzero lengths depends only on whether 16 is used, a run of
// zeros on which of 17 and 18 are, and on 16 when neither is.
void token_counts(const LengthRun* runs, unsigned num_runs, uint32_t (*freq)[19]) {
    uint32_t lit[2][16] = {}, rep[2] = {};  // nonzero runs, without and with 16
    // Zero runs: the zeros sent as themselves and the 16, 17 and 18 symbols,
    // by the choice of 17 and 18 (use & 6) / 2; for neither, 0 with 16 and 4
    // without.
    uint32_t zeros[5] = {}, z16[5] = {}, z17[5] = {}, z18[5] = {};
    for (unsigned r = 0; r < num_runs; r++) {
        const unsigned v = runs[r].value, count = runs[r].count;
        // The first length sent as itself, then 3 to 6 more at a time.
        const unsigned more = count - 1, sixes = more / 6, left = more % 6;
        const unsigned repeats = sixes + (left >= 3), alone = left >= 3 ? 0 : left;
        if (v != 0) {
            lit[0][v] += count;
            lit[1][v] += 1 + alone;
            rep[1] += repeats;
            continue;
        }
        zeros[4] += count;
        zeros[0] += 1 + alone;
        z16[0] += repeats;
        for (unsigned use = 2; use <= 6; use += 2) {
            unsigned run = count;
            if (use & 4) {
                for (; run >= 11; run -= std::min(run, 138u)) z18[use / 2]++;
            }
            if (use & 2) {
                for (; run >= 3; run -= std::min(run, 10u)) z17[use / 2]++;
            }
            zeros[use / 2] += run;
        }
    }
    for (unsigned use = 0; use < 8; use++) {
        const unsigned z = (use & 6) ? (use & 6) / 2 : (use & 1) ? 0 : 4, u16 = use & 1;
        std::memcpy(freq[use], lit[u16], sizeof lit[u16]);
        freq[use][0] = zeros[z];
        freq[use][16] = rep[u16] + z16[z];
        freq[use][17] = z17[z];
        freq[use][18] = z18[z];
    }
}

}  // namespace

void DynamicCode::choose_header(bool all_headers) {
    bits -= header_bits;
    LengthRun runs[kNumLitLen + kNumDist];
    const unsigned num_runs = length_runs(*this, runs);
    header_bits = UINT64_MAX;
    // All repeat symbols, or when asked every subset of them: the smallest
    // header wins. Each way is sized from its symbol counts, all counted in
    // one pass; the header's symbols are only made when it is written.
    uint32_t counts[8][19];
    token_counts(runs, num_runs, counts);
    for (int use = 7; use >= (all_headers ? 0 : 7); use--) {
        const uint32_t* cl_freq = counts[use];
        uint8_t cl_lens[19];
        huffman_lengths(cl_freq, 19, 7, cl_lens);
        unsigned num_cl = 19;
        while (num_cl > 4 && cl_lens[kCodeLenOrder[num_cl - 1]] == 0) num_cl--;
        uint64_t hbits = 5 + 5 + 4 + 3 * num_cl;
        for (unsigned sym = 0; sym < 19; sym++) {
            hbits += uint64_t(cl_freq[sym]) * (cl_lens[sym] + kCodeLenExtra[sym]);
        }
        if (hbits >= header_bits) continue;
        header_bits = hbits;
        repeats = unsigned(use);
        std::memcpy(codelen, cl_lens, sizeof codelen);
        num_codelen = num_cl;
    }
    bits += header_bits;
}

uint64_t static_block_bits(const Frequencies& freq) {
    return 3 + data_bits(freq, kStatic.litlen, kStatic.dist);
}

const uint8_t* static_litlen_lengths() {
    return kStatic.litlen;
}

const uint8_t* static_dist_lengths() {
    return kStatic.dist;
}

size_t stored_size(size_t n) {
    const size_t blocks = n == 0 ? 1 : (n + 65534) / 65535;
    return n + 5 * blocks;
}

void put_dynamic_block(BitWriter& w, const DynamicCode& code, const Step* steps, size_t count,
                       bool final) {
    w.put((final ? 1 : 0) | 2 << 1, 3);  // dynamic Huffman
    w.put(code.num_litlen - 257, 5);
    w.put(code.num_dist - 1, 5);
    w.put(code.num_codelen - 4, 4);
    for (unsigned i = 0; i < code.num_codelen; i++) w.put(code.codelen[kCodeLenOrder[i]], 3);
    uint16_t cl_codes[19];
    canonical_codes(code.codelen, 19, cl_codes);
    LengthRun runs[kNumLitLen + kNumDist];
    const unsigned num_runs = length_runs(code, runs);
    code_length_tokens(runs, num_runs, code.repeats, [&](unsigned sym, unsigned extra) {
        w.put(cl_codes[sym], code.codelen[sym]);
        w.put(extra, kCodeLenExtra[sym]);
    });
    write_steps(w, steps, count, code.litlen, code.dist);
}

void put_static_block(BitWriter& w, const Step* steps, size_t count, bool final) {
    w.put((final ? 1 : 0) | 1 << 1, 3);  // static Huffman
    write_steps(w, steps, count, kStatic.litlen, kStatic.dist);
}

size_t write_stored(const uint8_t* in, size_t n, uint8_t* out) {
    BitWriter w(out);
    size_t at = 0;
    do {
        const size_t len = std::min<size_t>(n - at, 65535);
        const bool last = at + len == n;
        w.put(last ? 1 : 0, 3);  // stored block
        w.flush();
        w.put(uint32_t(len) | uint32_t(len ^ 0xffff) << 16, 32);
        w.flush();
        w.bytes(in + at, len);
        at += len;
    } while (at < n);
    return w.flush();
}

}  // namespace orvanel::codec::deflate
