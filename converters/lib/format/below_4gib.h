// What DAX and JSO share: 32-bit positions, so neither the plain image nor
// the file may reach 4 GiB, and the writing of a batch that checks it.
#pragma once

#include <cstdint>
#include <functional>

#include "orvanel/codec.h"
#include "run/batch.h"

namespace orvanel::codec {

constexpr uint64_t kMax32BitFile = 0xffffffffu;

// too_large when a plain image of `size` bytes is too large for such a
// format (`format` names it in the message).
Error check_image_below_4gib(uint64_t size, const char* format);

// Writes one batch of such a format at `pos` and moves `pos` past it; first
// `record(block, position)` notes where each block starts (the format's
// tables). A file that would pass 4 GiB is too_large, and nothing of the
// batch is recorded or written.
Error write_batch_below_4gib(Sink& out, const Batch& b, uint64_t& pos, const char* format,
                             const std::function<Error(const Stored&, uint32_t)>& record);

}  // namespace orvanel::codec
