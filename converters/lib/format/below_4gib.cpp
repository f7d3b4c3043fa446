/*
 * Keeps images and files within 32-bit positions: one check before compressing, one before each
 * batch is recorded and written.
 */
#include "format/below_4gib.h"

#include <string>

#include "errors.h"

namespace orvanel::codec {

Error check_image_below_4gib(uint64_t size, const char* format) {
    if (size <= kMax32BitFile) return {};
    return make_error(Errc::too_large, std::string("the image is 4 GiB or larger, more than a ") +
                                           format + " image can hold");
}

Error write_batch_below_4gib(Sink& out, const Batch& b, uint64_t& pos, const char* format,
                             const std::function<Error(const Stored&, uint32_t)>& record) {
    // Must come before the loop: it keeps the cast to uint32_t below from wrapping. A file of
    // exactly 4294967295 bytes still passes.
    if (pos + b.out.size() > kMax32BitFile) {
        return make_error(Errc::too_large, std::string("the ") + format +
                                               " image would pass 4 GiB, more than the format "
                                               "can hold");
    }
    for (const Stored& s : b.out_blocks) {
        if (Error e = record(s, uint32_t(pos + s.at))) return e;
    }
    int err = out.write_at(pos, b.out.data(), b.out.size());
    // Moves on even when the write failed, with the blocks already recorded, so the caller must
    // stop at an error.
    pos += b.out.size();
    return err ? write_error(err) : Error{};
}

}  // namespace orvanel::codec
