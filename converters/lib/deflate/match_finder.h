// The small-block encoder's match finder: a binary tree of the strings of
// one block, which finds every longer match at each position.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "deflate/constants.h"
#include "deflate/match_bytes.h"

namespace orvanel::codec::deflate {

struct Match {
    uint16_t len;
    uint16_t dist;
};

// The heads of the hash lists over one block, keyed by a string's first
// three bytes: sized for the block (256 to 32768 entries, times 2^more) and
// cleared per block, so that a small block costs a small clear.
class HashHeads {
  public:
    // Room for the heads of a block of up to n bytes.
    void reserve(size_t n, unsigned more) { head_.reserve(size_t(1) << (bits_for(n) + more)); }
    void reset(size_t n, unsigned more) {
        const unsigned bits = bits_for(n) + more;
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
    static unsigned bits_for(size_t n) {
        unsigned bits = 8;
        while (bits < 15 && (size_t(1) << bits) < n) bits++;
        return bits;
    }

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
    // Room for blocks of up to n bytes, so that they allocate nothing.
    void reserve(size_t n) {
        head_.reserve(n, kMoreHeads);
        child_.reserve(2 * n);
    }
    void reset(const uint8_t* in, size_t n) {
        in_ = in;
        n_ = n;
        // Twice the heads of a hash chain: fewer strings of other first
        // bytes share a tree, whose walk would step through them.
        head_.reset(n, kMoreHeads);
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

    static constexpr unsigned kMoreHeads = 1;
    const uint8_t* in_ = nullptr;
    size_t n_ = 0;
    HashHeads head_;
    std::vector<int32_t> child_;  // smaller and greater subtree of each position
};

}  // namespace orvanel::codec::deflate
