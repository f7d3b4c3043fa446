// What the fuzz targets share: the input as a source, a sink that only
// counts, and a decompression run on one thread.
#pragma once

#include <cerrno>
#include <cstring>
#include <vector>

#include "orvanel/codec.h"

namespace orvanel::fuzz {

class InputSource : public codec::Source {
  public:
    InputSource(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    uint64_t size() const override { return size_; }
    int read_at(uint64_t offset, void* buf, size_t n) override {
        // Comparing n with what is left after offset, instead of adding the two, keeps a huge
        // offset from wrapping round. The offset test has to come first, or size_ - offset could
        // itself wrap. With 10 bytes, offset 8 and n 3, the second test is 3 > 2 and gives
        // ENODATA.
        if (offset > size_ || n > size_ - offset) return ENODATA;
        if (n) std::memcpy(buf, data_ + offset, n);
        return 0;
    }

  private:
    // Borrowed, so the caller's bytes must outlive the source.
    const uint8_t* data_;
    size_t size_;
};

class CountingSink : public codec::Sink {
  public:
    int write_at(uint64_t offset, const void*, size_t n) override {
        end = offset + n > end ? offset + n : end;
        return 0;
    }
    uint64_t end = 0;
};

class VectorSink : public codec::Sink {
  public:
    int write_at(uint64_t offset, const void* data, size_t n) override {
        // Grows for writes that come out of order; bytes skipped over read as zero until written,
        // and a write below the end leaves the size alone.
        if (bytes.size() < offset + n) bytes.resize(size_t(offset + n));
        if (n) std::memcpy(bytes.data() + offset, data, n);
        return 0;
    }
    std::vector<uint8_t> bytes;
};

inline int decompress_input(codec::Format format, const uint8_t* data, size_t size) {
    InputSource src(data, size);
    CountingSink sink;
    codec::Options options;
    options.threads = 1;
    codec::Error e = codec::decompress(format, src, sink, options);
    if (!e && e.what.size()) __builtin_trap();  // success carries no message
    return 0;
}

}  // namespace orvanel::fuzz
