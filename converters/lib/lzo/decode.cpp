#include "lzo/decode.h"

#include <cstring>

namespace orvanel::codec {

namespace {

// Copies n bytes in 16-byte steps: up to 15 bytes more are read and written,
// which the slack of both buffers allows.
inline void copy_wide(uint8_t* to, const uint8_t* from, size_t n) {
    do {
        std::memcpy(to, from, 16);
        to += 16;
        from += 16;
    } while (n > 16 && (n -= 16));
}

// Copies a match of n bytes from `distance` bytes back. Far matches go in
// 8-byte steps (each step reads only bytes already written), near ones byte
// by byte; at most 7 bytes more are written.
inline void copy_match(uint8_t* op, size_t distance, size_t n) {
    const uint8_t* from = op - distance;
    if (distance >= 8) {
        for (size_t done = 0; done < n; done += 8) std::memcpy(op + done, from + done, 8);
        return;
    }
    for (size_t k = 0; k < n; ++k) op[k] = from[k];
}

}  // namespace

// The instruction set (liblzo2's lzo1x_d.ch): a first byte above 17 opens
// with a literal run; then each instruction byte t is
//   0-15 after an instruction byte loop: a literal run of t + 3 bytes
//        (t = 0: a long run, its length continued in zero bytes);
//   0-15 after a match: a 2-byte match (3 bytes, further back, right after
//        a literal run of four or more);
//   16-31: M4, a far match; 32-63: M3; 64-255: M2, a short near match.
// The low two bits of the byte two before the end of a match give 0-3
// literals that follow it. M4 with distance 0 ends the stream.
LzoResult lzo1x_decode(const uint8_t* in, size_t len, uint8_t* out, size_t n) {
    const uint8_t* ip = in;
    const uint8_t* const ip_end = in + len;
    uint8_t* op = out;
    uint8_t* const op_end = out + n;
    size_t t = 0;
    // Each step reads a few bytes before it checks that it stayed within
    // len; the slack holds them, and the check comes before the next step.
    auto long_length = [&](size_t base, size_t& value) -> bool {
        if (ip >= ip_end) return false;
        while (*ip == 0) {
            value += 255;
            if (++ip >= ip_end) return false;
        }
        value += base + *ip++;
        return true;
    };
    auto literals = [&](size_t count) -> LzoResult {
        if (ip > ip_end || size_t(ip_end - ip) < count) return LzoResult::damaged;
        if (size_t(op_end - op) < count) return LzoResult::too_long;
        copy_wide(op, ip, count);
        op += count;
        ip += count;
        return LzoResult::ok;
    };
    // A match of `count` bytes from `back` bytes back, which must lie in
    // this block.
    auto match = [&](size_t back, size_t count) -> LzoResult {
        if (back > size_t(op - out)) return LzoResult::damaged;
        if (size_t(op_end - op) < count) return LzoResult::too_long;
        copy_match(op, back, count);
        op += count;
        return LzoResult::ok;
    };
    if (len == 0) return LzoResult::damaged;

    enum class Next { instruction, after_long_literals, matching };
    Next next = Next::instruction;
    if (*ip > 17) {
        t = *ip++ - 17u;
        if (t < 4) {
            if (LzoResult r = literals(t); r != LzoResult::ok) return r;
            if (ip >= ip_end) return LzoResult::damaged;
            t = *ip++;
            next = Next::matching;
        } else {
            if (LzoResult r = literals(t); r != LzoResult::ok) return r;
            next = Next::after_long_literals;
        }
    }
    for (;;) {
        if (ip >= ip_end) return LzoResult::damaged;
        if (next == Next::instruction) {
            t = *ip++;
            if (t < 16) {
                if (t == 0 && !long_length(15, t)) return LzoResult::damaged;
                if (LzoResult r = literals(t + 3); r != LzoResult::ok) return r;
                next = Next::after_long_literals;
                continue;
            }
        } else if (next == Next::after_long_literals) {
            t = *ip++;
            if (t < 16) {
                const size_t back = 1 + 0x0800 + (t >> 2) + (size_t(*ip++) << 2);
                if (LzoResult r = match(back, 3); r != LzoResult::ok) return r;
                goto match_done;
            }
        }
        // A match instruction t (the Next::matching state lands here too).
        if (t >= 64) {
            const size_t back = 1 + ((t >> 2) & 7) + (size_t(*ip++) << 3);
            if (LzoResult r = match(back, (t >> 5) + 1); r != LzoResult::ok) return r;
        } else if (t >= 32) {
            t &= 31;
            if (t == 0 && !long_length(31, t)) return LzoResult::damaged;
            const size_t back = 1 + ((ip[0] | size_t(ip[1]) << 8) >> 2);
            ip += 2;
            if (LzoResult r = match(back, t + 2); r != LzoResult::ok) return r;
        } else if (t >= 16) {
            size_t back = (t & 8) << 11;
            t &= 7;
            if (t == 0 && !long_length(7, t)) return LzoResult::damaged;
            back += (ip[0] | size_t(ip[1]) << 8) >> 2;
            ip += 2;
            if (back == 0) break;  // the end of the stream
            back += 0x4000;
            if (LzoResult r = match(back, t + 2); r != LzoResult::ok) return r;
        } else {
            const size_t back = 1 + (t >> 2) + (size_t(*ip++) << 2);
            if (LzoResult r = match(back, 2); r != LzoResult::ok) return r;
        }
    match_done:
        if (ip > ip_end) return LzoResult::damaged;
        t = ip[-2] & 3u;
        if (t == 0) {
            next = Next::instruction;
            continue;
        }
        if (LzoResult r = literals(t); r != LzoResult::ok) return r;
        if (ip >= ip_end) return LzoResult::damaged;
        t = *ip++;
        next = Next::matching;
    }
    if (ip > ip_end) return LzoResult::damaged;
    return op == op_end ? LzoResult::ok : LzoResult::too_short;
}

}  // namespace orvanel::codec
