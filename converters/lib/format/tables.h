// Fixed-width little-endian tables (block indexes, frame positions and
// lengths) read and written in chunks, so that their size in memory stays
// bounded however many blocks an image has.
#pragma once

#include <cstdint>
#include <vector>

#include "orvanel/codec.h"

namespace orvanel::codec {

// Collects entries in order and writes them to their place in the sink.
class TableWriter {
  public:
    // `width` is 2 or 4 bytes; the table starts at `offset` of the sink.
    TableWriter(Sink& sink, uint64_t offset, unsigned width);
    Error add(uint32_t value);
    // Writes what is pending; call once after the last add().
    Error flush();

  private:
    Sink& sink_;
    uint64_t offset_;
    unsigned width_;
    std::vector<uint8_t> buf_;
};

// Serves entries of a table of `count` entries at `offset` of the source,
// reading a window of entries at a time. Fastest when read in order.
class TableReader {
  public:
    TableReader(Source& src, uint64_t offset, unsigned width, uint64_t count, const char* part);
    // Entry i (< count) into value; a failed read gives `truncated` or
    // `read_failed` naming the table.
    Error get(uint64_t i, uint32_t& value);

  private:
    Source& src_;
    uint64_t offset_;
    unsigned width_;
    uint64_t count_;
    const char* part_;
    uint64_t first_ = 0;
    std::vector<uint8_t> buf_;
};

}  // namespace orvanel::codec
