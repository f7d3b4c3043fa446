#include <new>
#include <system_error>

#include "errors.h"
#include "format/formats.h"

namespace orvanel::codec {

std::function<void(uint64_t)> progress_of(const Options& options, uint64_t total, int pass,
                                          int passes) {
    if (!options.progress) return {};
    // Holds options by reference, so the caller's Options must outlive the returned function.
    // Earlier passes count as done: with a total of 1000, 250 bytes into pass 1 of 2 report 1250
    // of 2000.
    return [&options, total, pass, passes](uint64_t done) {
        options.progress(uint64_t(pass) * total + done, uint64_t(passes) * total);
    };
}

namespace {

// The library's one place for what cannot be had: every run takes its memory
// (its workers' codecs and its batches) and starts its threads before it
// works, and a failed allocation or a thread that cannot start ends it here
// as an error, so that the library never throws.
template <class Fn>
Error guarded(Fn fn) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return make_error(Errc::out_of_memory, "out of memory");
    } catch (const std::system_error& e) {
        return make_error(Errc::out_of_memory,
                          std::string("cannot start worker threads: ") + e.what());
    }
}

}  // namespace

Error compress(Format format, Source& iso, Sink& out, const Options& options) {
    // Checked before any codec runs, so a bad level leaves the sink untouched.
    if (options.level < 1 || options.level > 9) {
        return make_error(Errc::bad_argument, "the level must be from 1 to 9");
    }
    return guarded([&] {
        switch (format) {
            case Format::cso:
                return cso_compress(iso, out, options);
            case Format::dax:
                return dax_compress(iso, out, options);
            case Format::jso:
                return jso_compress(iso, out, options);
        }
        // Reached only by a Format value outside the three cases.
        return make_error(Errc::bad_argument, "unknown format");
    });
}

Error decompress(Format format, Source& image, Sink& iso, const Options& options) {
    return guarded([&] {
        switch (format) {
            case Format::cso:
                return cso_decompress(image, iso, options);
            case Format::dax:
                return dax_decompress(image, iso, options);
            case Format::jso:
                return jso_decompress(image, iso, options);
        }
        return make_error(Errc::bad_argument, "unknown format");
    });
}

// For CSO and DAX, plain_size is set only after the header passes its checks.
Error read_plain_size(Format format, Source& image, uint64_t& plain_size) {
    return guarded([&] {
        switch (format) {
            case Format::cso:
                return cso_plain_size(image, plain_size);
            case Format::dax:
                return dax_plain_size(image, plain_size);
            case Format::jso:
                return jso_plain_size(image, plain_size);
        }
        return make_error(Errc::bad_argument, "unknown format");
    });
}

}  // namespace orvanel::codec
