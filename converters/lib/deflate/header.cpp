#include "deflate/header.h"

#include <algorithm>
#include <cstring>

#include "deflate/huffman.h"

namespace orvanel::codec::deflate {

namespace {

// A run of equal code lengths in the sequence the header sends.
struct LengthRun {
    uint8_t value;
    uint16_t count;
};

// The runs of the code lengths a header sends: the literal/length code's,
// then the distance code's, as one sequence.
unsigned length_runs(const CodeLengths& code, LengthRun* runs) {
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

// How many of each code length symbol the tokens of runs take, for every
// choice of repeat symbols at once (by `use`, as code_length_tokens takes
// it): a run of nonzero lengths depends only on whether 16 is used, a run of
// zeros on which of 17 and 18 are, and on 16 when neither is.
void token_counts(const LengthRun* runs, unsigned num_runs, uint32_t (*freq)[kNumPrecode]) {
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

LengthsHeader header_for_counts(const uint32_t* cl_freq, unsigned repeats) {
    LengthsHeader h;
    huffman_lengths(cl_freq, kNumPrecode, kMaxPrecodeLength, h.precode);
    h.num_precode = kNumPrecode;
    while (h.num_precode > 4 && h.precode[kPrecodeOrder[h.num_precode - 1]] == 0) h.num_precode--;
    h.bits = 5 + 5 + 4 + 3 * h.num_precode;
    for (unsigned sym = 0; sym < kNumPrecode; sym++) {
        h.bits += uint64_t(cl_freq[sym]) * (h.precode[sym] + kPrecodeExtra[sym]);
    }
    h.repeats = repeats;
    return h;
}

LengthsHeader choose_header(const CodeLengths& code, bool every_way) {
    LengthRun runs[kNumLitLen + kNumDist];
    const unsigned num_runs = length_runs(code, runs);
    LengthsHeader best;
    best.bits = UINT64_MAX;
    // All repeat symbols, or when asked every subset of them: the smallest
    // header wins. Each way is sized from its symbol counts, all counted in
    // one pass; the header's symbols are only made when it is written.
    uint32_t counts[8][kNumPrecode];
    token_counts(runs, num_runs, counts);
    for (int use = 7; use >= (every_way ? 0 : 7); use--) {
        const LengthsHeader h = header_for_counts(counts[use], unsigned(use));
        if (h.bits < best.bits) best = h;
    }
    return best;
}

void put_header(BitWriter& w, const LengthsHeader& h, const CodeLengths& code) {
    w.put(code.num_litlen - kFirstLength, 5);
    w.put(code.num_dist - 1, 5);
    w.put(h.num_precode - 4, 4);
    for (unsigned i = 0; i < h.num_precode; i++) w.put(h.precode[kPrecodeOrder[i]], 3);
    uint16_t codes[kNumPrecode];
    canonical_codes(h.precode, kNumPrecode, codes);
    if (h.repeats == 0) {
        // Each length as itself, four to a write (at most 28 bits): no runs
        // to find.
        const auto lengths = [&](const uint8_t* len, unsigned n) {
            unsigned i = 0;
            for (; i + 4 <= n; i += 4) {
                uint32_t bits = 0;
                unsigned k = 0;
                for (unsigned j = 0; j < 4; j++) {
                    bits |= uint32_t(codes[len[i + j]]) << k;
                    k += h.precode[len[i + j]];
                }
                w.put(bits, k);
            }
            for (; i < n; i++) w.put(codes[len[i]], h.precode[len[i]]);
        };
        lengths(code.litlen, code.num_litlen);
        lengths(code.dist, code.num_dist);
        return;
    }
    LengthRun runs[kNumLitLen + kNumDist];
    const unsigned num_runs = length_runs(code, runs);
    code_length_tokens(runs, num_runs, h.repeats, [&](unsigned sym, unsigned extra) {
        w.put(codes[sym], h.precode[sym]);
        w.put(extra, kPrecodeExtra[sym]);
    });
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

}  // namespace orvanel::codec::deflate
