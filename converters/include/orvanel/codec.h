// The codec library under ciso.exe, daxcr.exe and jiso.exe: readers and
// writers of the CSO, DAX and JSO disc image formats, run over worker threads
// in an ordered block pipeline.
//
// The library never prints and never exits. Every entry point returns an
// Error; its `what` is one line of text that a program can print behind the
// name of the file concerned (the destination when about_destination() is
// true, the source otherwise).
//
// Threads: compress() and decompress() may run concurrently on different
// sources and sinks. One call starts its own worker threads, all joined
// before it returns, and the calling thread works beside them. It uses the
// Source, the Sink and the progress callback from one thread at a time each,
// in order, but not always from the same thread: the reads, the writes and
// the progress reports of a run go to whichever of its threads is free, each
// handed over from one to the next under a lock (so a Source or Sink needs
// no locking of its own and may block, but must not depend on the thread it
// is called on).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace orvanel::codec {

// Where an image is read from. Called from one thread of a run at a time
// (see Threads above).
class Source {
  public:
    virtual ~Source() = default;
    // Size of the whole source in bytes.
    virtual uint64_t size() const = 0;
    // Reads exactly n bytes at offset into buf. Returns 0, or an errno value
    // (ENODATA when the source ends before offset + n).
    virtual int read_at(uint64_t offset, void* buf, size_t n) = 0;
};

// Where an image is written to. The library writes every byte of the result
// exactly once, tables and data at their final offsets; a sink grows as
// needed. Called from one thread of a run at a time (see Threads above).
class Sink {
  public:
    virtual ~Sink() = default;
    // Writes n bytes at offset. Returns 0, or an errno value (ENOSPC for a
    // full disk, EFBIG at a file size limit).
    virtual int write_at(uint64_t offset, const void* data, size_t n) = 0;
};

enum class Errc {
    ok = 0,
    read_failed,      // the source could not be read; `what` gives the system's reason
    write_failed,     // the destination could not be written; `what` gives the reason
    not_this_format,  // the source does not carry the format's magic
    unsupported,      // a header field holds a value this reader does not handle
    truncated,        // the source ends inside the header, the index or the data
    bad_index,        // index or table entries decrease or point outside the file
    corrupt_block,    // a block does not decompress to its plain size
    bad_checksum,     // the plain image does not match the MD5 of the header
    too_large,        // the image or its compressed form exceeds the format's limits
    bad_argument,     // options out of range (level, media kinds)
    out_of_memory,    // a working buffer could not be allocated
};

struct Error {
    Errc code = Errc::ok;
    std::string what;  // one line, without a file name

    explicit operator bool() const { return code != Errc::ok; }
    bool about_destination() const { return code == Errc::write_failed; }
};

enum class Format { cso, dax, jso };

// Kinds of media files whose frames DAX keeps plain.
enum MediaKinds : unsigned {
    media_audio = 1,  // at3 aa3 oma omg vag wav mp3 ogg adx aac
    media_video = 2,  // pmf mps mpg mpeg mp4 avi m2v m4v
    media_all = media_audio | media_video,
};

struct Options {
    int level = 9;         // compression only: 1 (fastest) to 9 (smallest)
    unsigned threads = 0;  // worker threads; 0 means one per core
    // DAX compression only: keep the frames of media files plain in NC areas
    // (media selects which files; 0 counts as media_all).
    bool keep_media_plain = false;
    unsigned media = media_all;
    // Decompression only: decode every compressed block with Debian's
    // libdeflate (raw deflate, zlib) or liblzo2's lzo1x_decompress_safe
    // (LZO1X) in place of the library's own faster decoders, so that a
    // fault our writers and our decoders share cannot pass. Each stream must
    // give exactly its block's plain size and end inside its stored bytes,
    // an LZO1X stream exactly at their end; a block that does not is
    // corrupt_block, and the message names it.
    bool reference_decoders = false;
    // Called as the work advances, from one thread of the run at a time,
    // with the plain bytes done and the total; at most a few hundred times
    // per run.
    std::function<void(uint64_t done, uint64_t total)> progress;
};

// Compresses the plain image `iso` into `out` in the given format.
// Output is identical whatever the number of threads. DAX and JSO refuse
// images of 4 GiB or more, and images whose result would pass 4 GiB, with
// too_large. Memory use is bounded and independent of the image size.
Error compress(Format format, Source& iso, Sink& out, const Options& options);

// Decompresses `image` (CSO version 0 or 1, DAX version 0 or 1, JSO with
// either method) into the plain image `iso`. Damaged or hostile input gives
// an Error, never unbounded memory or time; `iso` may then hold a partial
// image that the caller discards.
Error decompress(Format format, Source& image, Sink& iso, const Options& options);

// Reads only the header of `image` (and checks that its index or tables fit
// in the file) and stores the size of the plain image it declares in
// plain_size. The checks are those decompress() makes before it reads any
// block: the format's magic (not_this_format, also for an empty file), a
// version and header fields this reader handles (unsupported), a file long
// enough for them (truncated), a failing read (read_failed). plain_size is
// left alone on failure. Reads a few bytes from the calling thread only, so
// it may run concurrently on different sources.
Error read_plain_size(Format format, Source& image, uint64_t& plain_size);

}  // namespace orvanel::codec
