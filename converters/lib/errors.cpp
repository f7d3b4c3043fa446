/*
 * Turns failures into Error values: the builders word the message and pass it to make_error, and
 * read_header_with_magic reads through read_exact, which hands a failing read_at() to read_error.
 * A default-constructed Error means success, so callers can test the result directly and return it
 * unchanged.
 */
#include "errors.h"

#include <cerrno>
#include <cstring>

#include "orvanel/file_source.h"

namespace orvanel::codec {

Error make_error(Errc code, std::string what) {
    Error e;
    e.code = code;
    e.what = std::move(what);
    return e;
}

Error read_error(int err, const char* part) {
    // `part` ends the sentence and brings its own article: "the header" gives "the file ends
    // inside the header".
    if (err == ENODATA) {
        return make_error(Errc::truncated, std::string("truncated: the file ends inside ") + part);
    }
    return make_error(Errc::read_failed, std::string("cannot read: ") + std::strerror(err));
}

Error write_error(int err) {
    return make_error(Errc::write_failed, write_failure(err));
}

Error corrupt_block(const char* unit, uint64_t n, const char* why) {
    return make_error(Errc::corrupt_block,
                      std::string(unit) + " " + std::to_string(n) + " is corrupt (" + why + ")");
}

Error read_header_with_magic(Source& src, uint8_t* header, size_t size, const char* magic,
                             size_t magic_len, const char* format) {
    const std::string name = std::string("a ") + format + " image";
    // Tested before the size check below, which would otherwise call an empty file truncated.
    if (src.size() == 0)
        return make_error(Errc::not_this_format, "not " + name + " (the file is empty)");
    if (src.size() < size) {
        return make_error(Errc::truncated,
                          std::string("truncated: the file ends inside the ") + format + " header");
    }
    if (Error e = read_exact(src, 0, header, size, "the header")) return e;
    // Compares all magic_len bytes, which must not exceed `size`. The message stops at the first
    // zero byte, so "DAX\0" is shown as DAX.
    if (std::memcmp(header, magic, magic_len) != 0) {
        return make_error(Errc::not_this_format, "not " + name + " (it does not start with \"" +
                                                     std::string(magic, strnlen(magic, magic_len)) +
                                                     "\")");
    }
    return {};
}

Error bad_index_entry(uint64_t entry, const char* why) {
    return make_error(Errc::bad_index, "bad index: entry " + std::to_string(entry) + " " + why);
}

std::string count_of(uint64_t n, const char* noun) {
    return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

Error read_exact(Source& src, uint64_t offset, void* buf, size_t n, const char* part) {
    // An empty read succeeds without touching the source, whatever the offset.
    if (n == 0) return {};
    int err = src.read_at(offset, buf, n);
    return err ? read_error(err, part) : Error{};
}

}  // namespace orvanel::codec
