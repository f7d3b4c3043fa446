// The header of a dynamic block: its code lengths, run-length coded with the
// repeat symbols 16, 17 and 18, and those symbols coded with the precode.
// Any of the repeat symbols may be left out, so there are eight ways of
// coding the same lengths; the smallest is often not the one with all three.
#pragma once

#include <cstdint>

#include "deflate/bit_writer.h"
#include "deflate/constants.h"

namespace orvanel::codec::deflate {

// The code lengths of a dynamic block, as many of each code as its header
// sends (257-286 literal/length codes, 1-30 distance codes).
struct CodeLengths {
    uint8_t litlen[kNumLitLen];
    uint8_t dist[kNumDist];
    unsigned num_litlen = 0, num_dist = 0;
};

// One way of sending code lengths.
struct LengthsHeader {
    uint8_t precode[kNumPrecode] = {};  // the precode's lengths, by symbol
    unsigned num_precode = 0;           // precode lengths sent (4 to 19)
    unsigned repeats = 7;               // repeat symbols used: 1 for 16, 2 for 17, 4 for 18
    uint64_t bits = 0;                  // from HLIT to the last code length
};

// The header for `code`: with every_way the smallest of the eight ways,
// else the one with all repeat symbols.
LengthsHeader choose_header(const CodeLengths& code, bool every_way);

// The header that sends code lengths as the symbols cl_freq counts (the
// lengths 0-15 sent as themselves, and the repeat symbols `repeats` allows).
LengthsHeader header_for_counts(const uint32_t* cl_freq, unsigned repeats);

// Writes the header, from HLIT to the last code length.
void put_header(BitWriter& w, const LengthsHeader& h, const CodeLengths& code);

// Evens out the counts of runs of at least 4 neighbouring symbols that all
// occur and whose counts are near the mean of the run so far (within 6, or
// 35 % for larger counts): each takes the run's mean. Their code lengths then
// mostly repeat, which a header sends with its repeat symbol in a few bits
// where it would send each length on its own. In a small block the header is
// a large share of the whole, and this gives up less in the data than it
// saves there more often than not.
void even_out(uint32_t* counts, unsigned n);

}  // namespace orvanel::codec::deflate
