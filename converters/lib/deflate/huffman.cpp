#include "deflate/huffman.h"

#include <algorithm>
#include <cstring>

#include "deflate/constants.h"

namespace orvanel::codec::deflate {

namespace {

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

}  // namespace orvanel::codec::deflate
