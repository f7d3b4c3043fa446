/*
 * Moves tables of small entries through sinks and sources in chunks of up to 64 KiB. TableWriter
 * advances its offset after each successful write, and the tail reaches the sink only through a
 * final flush(). TableReader keeps one window and reloads it, starting at the requested entry,
 * when that entry lies outside.
 */
#include "format/tables.h"

#include <algorithm>

#include "bytes.h"
#include "errors.h"

namespace orvanel::codec {

namespace {
constexpr size_t kChunkBytes = 64 * 1024;
}

TableWriter::TableWriter(Sink& sink, uint64_t offset, unsigned width)
    : sink_(sink), offset_(offset), width_(width) {
    buf_.reserve(kChunkBytes);
}

Error TableWriter::add(uint32_t value) {
    uint8_t b[4];
    store32(b, value);
    buf_.insert(buf_.end(), b, b + width_);
    return buf_.size() >= kChunkBytes ? flush() : Error{};
}

Error TableWriter::flush() {
    if (buf_.empty()) return {};
    if (int err = sink_.write_at(offset_, buf_.data(), buf_.size())) return write_error(err);
    offset_ += buf_.size();
    buf_.clear();
    return {};
}

TableReader::TableReader(Source& src, uint64_t offset, unsigned width, uint64_t count,
                         const char* part)
    : src_(src), offset_(offset), width_(width), count_(count), part_(part) {}

Error TableReader::get(uint64_t i, uint32_t& value) {
    uint64_t have = buf_.size() / width_;
    if (i < first_ || i >= first_ + have) {
        // i must be below count_, as the subtraction is unsigned. With width 4 and 20000 entries,
        // get(0) loads 16384 and get(16384) the other 3616.
        uint64_t n = std::min<uint64_t>(kChunkBytes / width_, count_ - i);
        buf_.resize(size_t(n * width_));
        first_ = i;
        if (Error e = read_exact(src_, offset_ + i * width_, buf_.data(), buf_.size(), part_)) {
            // An empty buffer makes the next get() read again instead of serving bytes of the
            // failed read.
            buf_.clear();
            return e;
        }
    }
    const uint8_t* p = buf_.data() + (i - first_) * width_;
    value = width_ == 2 ? load16(p) : load32(p);
    return {};
}

}  // namespace orvanel::codec
