// DAX ("DAX\0"): a 32-byte header, frame positions (u32) and lengths (u16),
// an optional table of NC areas, then 8192-byte frames as zlib streams, or
// plain inside NC areas.
#include <algorithm>
#include <cstring>
#include <string>

#include "bytes.h"
#include "deflate/levels.h"
#include "errors.h"
#include "format/below_4gib.h"
#include "format/decoders.h"
#include "format/formats.h"
#include "format/iso9660.h"
#include "format/nc_areas.h"
#include "format/tables.h"
#include "format/zero_blocks.h"
#include "run/plan.h"

namespace orvanel::codec {

namespace {

constexpr uint64_t kHeaderSize = 32;

struct DaxHeader {
    uint32_t image_size = 0;
    uint32_t areas = 0;
    uint64_t frames = 0;
    uint64_t tables_end = 0;
};

uint64_t tables_end(uint64_t frames, uint64_t areas) {
    return kHeaderSize + 6 * frames + 8 * areas;
}

Error read_header(Source& src, DaxHeader& h) {
    uint8_t b[kHeaderSize];
    if (Error e = read_header_with_magic(src, b, sizeof b, "DAX\0", 4, "DAX")) return e;
    h.image_size = load32(b + 4);
    uint32_t version = load32(b + 8);
    h.areas = load32(b + 12);
    if (version > 1) {
        return make_error(Errc::unsupported,
                          "DAX version " + std::to_string(version) + " is not supported");
    }
    h.frames = ceil_div(h.image_size, kDaxFrame);
    h.tables_end = tables_end(h.frames, h.areas);
    if (h.tables_end > src.size()) {
        return make_error(Errc::truncated, "truncated: the tables of " + std::to_string(h.frames) +
                                               " frames end past the end of the file");
    }
    return {};
}

// The frames that the file's NC areas cover; whether a table exists is
// decided by the number of areas, not by the version.
Error read_nc_frames(Source& src, const DaxHeader& h, std::vector<bool>& frames) {
    return read_nc_table(src, kHeaderSize + 6 * h.frames, h.areas, h.frames, frames);
}

// Frames may lie in any order and with gaps, but nothing lies after the
// furthest one: more bytes there mean that the image size in the header (too
// small, down to 0) or the frame table is damaged, and reading would give a
// short image. Frames past the end of the file are left to the reader.
Error check_nothing_follows_furthest_frame(Source& src, const DaxHeader& h) {
    TableReader positions(src, kHeaderSize, 4, h.frames, "the frame positions");
    TableReader lengths(src, kHeaderSize + 4 * h.frames, 2, h.frames, "the frame lengths");
    uint64_t furthest = h.tables_end;
    for (uint64_t i = 0; i < h.frames; ++i) {
        uint32_t pos = 0, len = 0;
        if (Error e = positions.get(i, pos)) return e;
        if (Error e = lengths.get(i, len)) return e;
        furthest = std::max(furthest, uint64_t(pos) + len);
    }
    if (src.size() <= furthest) return {};
    return make_error(Errc::bad_index, "bad frame table: the data run " +
                                           count_of(src.size() - furthest, "byte") +
                                           " past the end of the furthest frame; the image "
                                           "size in the header or the frame table is damaged");
}

class DaxLocator : public BlockLocator {
  public:
    DaxLocator(Source& src, const DaxHeader& h, std::vector<bool> nc)
        : pos_(src, kHeaderSize, 4, h.frames, "the frame positions"),
          len_(src, kHeaderSize + 4 * h.frames, 2, h.frames, "the frame lengths"),
          nc_(std::move(nc)),
          tables_end_(h.tables_end),
          file_size_(src.size()) {}

    Error locate(uint64_t i, uint32_t plain_size, Stored& ref) override {
        uint32_t pos = 0, len = 0;
        if (Error e = pos_.get(i, pos)) return e;
        if (Error e = len_.get(i, len)) return e;
        if (pos < tables_end_) {
            return make_error(Errc::bad_index, "bad frame table: frame " + std::to_string(i) +
                                                   " points into the header or the tables");
        }
        if (uint64_t(pos) + len > file_size_) {
            return make_error(Errc::truncated, "truncated: frame " + std::to_string(i) +
                                                   " ends past the end of the file");
        }
        ref.at = pos;
        ref.len = len;
        ref.plain = nc_[size_t(i)];
        if (ref.plain && len != plain_size)
            return corrupt_block("frame", i, "it lies in an NC area but is not stored plain");
        return {};
    }

  private:
    TableReader pos_;
    TableReader len_;
    std::vector<bool> nc_;
    uint64_t tables_end_;
    uint64_t file_size_;
};

// Compresses every frame as a zlib stream, except frames of NC areas. With a
// table, a frame that the level's algorithm leaves at 8192 bytes or more
// takes the fast algorithm's result instead: the probe pass has made sure
// that one is smaller, or put the frame in an NC area.
class DaxEncoder : public Encoder {
  public:
    DaxEncoder(int level, const std::vector<bool>& nc, bool keep_small)
        : main_(deflate_level_for(level), kDaxFrame),
          fast_(deflate_level_for(1), kDaxFrame),
          nc_(nc),
          keep_small_(keep_small),
          zeros_(bound(kDaxFrame)) {}
    size_t bound(size_t n) const override { return n + n / 8 + 64; }

    size_t encode(uint64_t index, const uint8_t* in, size_t n, uint8_t* out) override {
        if (nc_[size_t(index)]) return 0;
        return zeros_.encode(in, n, out, [&] { return compress(in, n, out); });
    }

  private:
    size_t compress(const uint8_t* in, size_t n, uint8_t* out) {
        size_t size = main_.zlib(in, n, out, bound(n));
        if (size == 0) return kEncodeFailed;
        if (keep_small_ && size >= kDaxFrame) size = fast_.zlib(in, n, out, kDaxFrame - 1);
        return size == 0 ? kEncodeFailed : size;
    }

    DeflateCompressor main_, fast_;
    const std::vector<bool>& nc_;
    bool keep_small_;
    ZeroBlockCache zeros_;
};

// The probe pass: which frames outside media files do not compress below
// 8192 bytes with the fast algorithm. Such frames come back "plain".
class ProbeEncoder : public Encoder {
  public:
    explicit ProbeEncoder(const std::vector<bool>& skip)
        : fast_(deflate_level_for(1), kDaxFrame), skip_(skip) {}
    size_t bound(size_t) const override { return kDaxFrame; }
    size_t encode(uint64_t index, const uint8_t* in, size_t n, uint8_t* out) override {
        return skip_[size_t(index)] ? 0 : fast_.zlib(in, n, out, kDaxFrame - 1);
    }

  private:
    DeflateCompressor fast_;
    const std::vector<bool>& skip_;
};

Plan frame_plan(uint64_t size, const Options& options) {
    Plan plan;
    plan.image_size = size;
    plan.block_size = kDaxFrame;
    plan.threads = options.threads;
    plan.unit = "frame";
    return plan;
}

// The NC areas for -a: frames of media files, plus frames that would not
// compress below 8192 bytes, merged down to what old readers accept.
Error plan_nc_areas(Source& iso, const Options& options, std::vector<NcArea>& areas) {
    const uint64_t size = iso.size();
    FrameMarker media{size_t(ceil_div(size, kDaxFrame))};
    if (Error e = for_each_media_extent(iso, options.media ? options.media : media_all,
                                        [&media](const Extent& x) { media.mark(x); }))
        return e;
    const std::vector<bool> nc = media.frames();
    Plan plan = frame_plan(size, options);
    plan.progress = progress_of(options, size, 0, 2);
    std::vector<bool> plain(nc.size(), false);
    auto make = [&nc] { return std::make_unique<ProbeEncoder>(nc); };
    Error e = encode_image(iso, plan, make, [&](const Batch& b) -> Error {
        for (uint32_t i = 0; i < b.count; ++i) plain[size_t(b.first + i)] = b.out_blocks[i].plain;
        return {};
    });
    if (e) return e;
    areas = areas_of(plain);
    merge_areas(areas, kMaxNcAreas);
    return {};
}

void make_header(uint8_t* b, uint32_t image_size, size_t areas) {
    std::memset(b, 0, kHeaderSize);
    std::memcpy(b, "DAX\0", 4);
    store32(b + 4, image_size);
    store32(b + 8, areas ? 1 : 0);
    store32(b + 12, uint32_t(areas));
}

Error write_nc_table(Sink& out, uint64_t offset, const std::vector<NcArea>& areas) {
    TableWriter table(out, offset, 4);
    for (const NcArea& a : areas) {
        if (Error e = table.add(a.first)) return e;
        if (Error e = table.add(a.count)) return e;
    }
    return table.flush();
}

}  // namespace

Error dax_plain_size(Source& image, uint64_t& plain_size) {
    DaxHeader h;
    if (Error e = read_header(image, h)) return e;
    plain_size = h.image_size;
    return {};
}

Error dax_compress(Source& iso, Sink& out, const Options& options) {
    const uint64_t size = iso.size();
    if (Error e = check_image_below_4gib(size, "DAX")) return e;
    const uint64_t frames = ceil_div(size, kDaxFrame);
    std::vector<NcArea> areas;
    if (options.keep_media_plain) {
        if (Error e = plan_nc_areas(iso, options, areas)) return e;
    }
    const std::vector<bool> nc = frames_of(areas, size_t(frames));
    uint8_t header[kHeaderSize];
    make_header(header, uint32_t(size), areas.size());
    if (int err = out.write_at(0, header, sizeof header)) return write_error(err);
    if (Error e = write_nc_table(out, kHeaderSize + 6 * frames, areas)) return e;

    TableWriter positions(out, kHeaderSize, 4), lengths(out, kHeaderSize + 4 * frames, 2);
    uint64_t pos = tables_end(frames, areas.size());
    Plan plan = frame_plan(size, options);
    plan.progress = progress_of(options, size, options.keep_media_plain ? 1 : 0,
                                options.keep_media_plain ? 2 : 1);
    auto make = [&nc, &options] {
        return std::make_unique<DaxEncoder>(options.level, nc, options.keep_media_plain);
    };
    auto record = [&](const Stored& s, uint32_t position) -> Error {
        if (Error e = positions.add(position)) return e;
        return lengths.add(s.len);
    };
    Error e = encode_image(iso, plan, make, [&](const Batch& b) {
        return write_batch_below_4gib(out, b, pos, "DAX", record);
    });
    if (e) return e;
    if (Error pe = positions.flush()) return pe;
    return lengths.flush();
}

Error dax_decompress(Source& image, Sink& iso, const Options& options) {
    DaxHeader h;
    if (Error e = read_header(image, h)) return e;
    std::vector<bool> nc;
    if (Error e = read_nc_frames(image, h, nc)) return e;
    if (Error e = check_nothing_follows_furthest_frame(image, h)) return e;
    DaxLocator where(image, h, std::move(nc));
    Plan plan = frame_plan(h.image_size, options);
    plan.progress = progress_of(options, h.image_size);
    auto make = [&options] { return make_decoder(BlockStream::zlib, options.reference_decoders); };
    return decode_image(image, where, plan, make, iso);
}

}  // namespace orvanel::codec
