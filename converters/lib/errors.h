// Builders for the library's Error values, so that every message reads alike.
#pragma once

#include <cstdint>
#include <string>

#include "orvanel/codec.h"

namespace orvanel::codec {

Error make_error(Errc code, std::string what);
// A failing Source::read_at(); ENODATA becomes `truncated`.
Error read_error(int err, const char* part);
// A failing Sink::write_at(): disk full, size limit or the system's text.
Error write_error(int err);
Error corrupt_block(const char* unit, uint64_t n, const char* why);

// Reads a format's fixed-size header and checks its magic: an empty file or
// another magic is not_this_format ("not a CSO image ..."), a shorter file
// is truncated.
Error read_header_with_magic(Source& src, uint8_t* header, size_t size, const char* magic,
                             size_t magic_len, const char* format);
Error bad_index_entry(uint64_t entry, const char* why);
// "1 byte", "2 bytes": a count and its noun.
std::string count_of(uint64_t n, const char* noun);

// Reads exactly n bytes, mapping failures through read_error().
Error read_exact(Source& src, uint64_t offset, void* buf, size_t n, const char* part);

}  // namespace orvanel::codec
