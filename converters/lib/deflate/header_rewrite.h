// A dynamic block's code lengths sent again in a smaller header. A block's
// header only says how long each symbol's code is, and the data after it
// are the same bits however the lengths are sent: so the block of another
// encoder can take a header of ours without its data being decoded, only
// moved to follow the new header.
#pragma once

#include <cstddef>
#include <cstdint>

namespace orvanel::codec::deflate {

// Rewrites in place the raw deflate stream of n bytes in `stream`, which has
// room for `room` bytes, when it is one dynamic block, with the code lengths
// each sent as itself, where that makes the stream at least a byte shorter:
// an encoder that uses the repeat symbols wherever it can often spends more
// on them than they save in a small block. The rewrite needs room for n + 8
// bytes. Returns the stream's new size (n when it is left as it was).
size_t shrink_header(uint8_t* stream, size_t n, size_t room);

}  // namespace orvanel::codec::deflate
