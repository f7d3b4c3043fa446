// The ISO 9660 reader that finds media files, the NC areas built from them,
// and the merge that keeps the areas within what old readers accept.
#include "format/nc_areas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "support.h"

namespace orvanel::testing {
namespace {

using codec::Extent;
using codec::NcArea;

bool is_audio(const isogen::File& f) {
    return f.content == isogen::Content::audio;
}
bool is_video(const isogen::File& f) {
    return f.content == isogen::Content::video;
}

// The expected answer, taken from the generator's own file list rather than from the image. The
// reader's result is compared with it as a whole, so empty files are left out here and the pairs
// are sorted by offset.
std::vector<std::pair<uint64_t, uint64_t>> extents_of(const std::vector<isogen::File>& files,
                                                      unsigned media) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& f : files) {
        // media is a bit mask: a file counts if the bit of its kind is set, and both bits may be
        // set at once.
        bool wanted = ((media & codec::media_audio) && is_audio(f)) ||
                      ((media & codec::media_video) && is_video(f));
        // The sector is widened to 64 bits before the multiplication, since sector 2097152 times
        // 2048 is 2^32 and would wrap to 0 in 32 bits.
        if (wanted && f.size > 0) out.emplace_back(uint64_t(f.sector) * 2048, f.size);
    }
    std::sort(out.begin(), out.end());
    return out;
}

// The extents the reader finds, sorted by offset.
codec::Error find_media_extents(codec::Source& src, unsigned media, std::vector<Extent>& found) {
    found.clear();
    // The error is held back until after the sort, so whatever was found before a failure is still
    // in order for the caller.
    const codec::Error e =
        codec::for_each_media_extent(src, media, [&](const Extent& x) { found.push_back(x); });
    std::sort(found.begin(), found.end(),
              [](const Extent& a, const Extent& b) { return a.offset < b.offset; });
    return e;
}

// An Error converts to true when something failed, so ASSERT_FALSE on a call means that it
// succeeded.
TEST(Iso9660Reader, FindsExactlyTheMediaFilesOfEachKind) {
    const GeneratedIso iso = generate_iso(6u << 20, 21);
    for (unsigned media :
         {unsigned(codec::media_audio), unsigned(codec::media_video), unsigned(codec::media_all)}) {
        SCOPED_TRACE(media);
        MemorySource src(iso.bytes);
        std::vector<Extent> found;
        ASSERT_FALSE(find_media_extents(src, media, found));
        std::vector<std::pair<uint64_t, uint64_t>> got;
        for (const Extent& e : found) got.emplace_back(e.offset, e.length);
        const auto expected = extents_of(iso.files, media);
        // Without this check an image with no media of the kind would pass by comparing two empty
        // lists.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(got, expected);
    }
}

TEST(Iso9660Reader, ComparesExtensionsWithoutCaseOrVersion) {
    struct Case {
        const char* name;
        unsigned media;
        bool expected;
    };
    // The refused names are near misses: a media extension asked for under the other kind, "PMF;1"
    // with no dot and so no extension, and "AT3.BIN;1" with the media word before the dot.
    // "SOUND.WAV." shows that a trailing dot does not hide the extension.
    const Case cases[] = {
        {"OPENING.PMF;1", codec::media_video, true},
        {"opening.pmf", codec::media_video, true},
        {"BGM.At3;12", codec::media_audio, true},
        {"CLIP.MPEG;1", codec::media_video, true},
        {"SOUND.WAV.", codec::media_audio, true},
        {"OPENING.PMF;1", codec::media_audio, false},
        {"BGM.AT3;1", codec::media_video, false},
        {"README.TXT;1", codec::media_all, false},
        {"PMF;1", codec::media_all, false},
        {"AT3.BIN;1", codec::media_all, false},
        {"", codec::media_all, false},
        {"X.MP4", codec::media_all, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(codec::is_media_name(c.name, c.media), c.expected) << c.name;
    }
}

TEST(Iso9660Reader, ImagesWithoutAFileSystemHaveNoMedia) {
    // The volume descriptors start at byte 16 * 2048 = 32768. The first two images end before it;
    // the third is long enough to have bytes there, but they describe no file system. Neither case
    // is an error.
    for (const Bytes& image : {Bytes{}, Bytes(100, 0), mixed_bytes(200000, 3)}) {
        MemorySource src(image);
        std::vector<Extent> found;
        EXPECT_FALSE(find_media_extents(src, codec::media_all, found));
        EXPECT_TRUE(found.empty());
    }
}

// The root record of the primary volume descriptor.
constexpr size_t kRootRecord = 16 * 2048 + 156;

TEST(Iso9660Reader, SurvivesFolderLoops) {
    GeneratedIso iso = generate_iso(4u << 20, 22);
    // Bytes 2 to 5 of an ISO 9660 folder record hold the first sector of its data, low byte first.
    const uint32_t root = le32(iso.bytes, kRootRecord + 2);
    // Point every sub-folder record of the root folder back at the root.
    for (size_t at = size_t(root) * 2048; iso.bytes[at] != 0; at += iso.bytes[at]) {
        // Byte 25 holds the record's flags, and the bit of value 2 marks a folder. The loop around
        // this steps by byte 0 of each record, its length, and stops at the first zero length.
        if (iso.bytes[at + 25] & 2) put_le32(iso.bytes, at + 2, root);
    }
    MemorySource src(iso.bytes);
    std::vector<Extent> found;
    // Coming back at all is half of the test: a walk that followed each record again would not
    // end.
    EXPECT_FALSE(find_media_extents(src, codec::media_all, found));
    EXPECT_TRUE(found.empty());  // every media file sat below a redirected folder
}

TEST(Iso9660Reader, ReadsAnAbsurdFolderLengthOnlyToTheEndOfTheImage) {
    GeneratedIso iso = generate_iso(4u << 20, 22);
    // Offset 10 of a record is the length of its data. The root now claims nearly 4 GiB in an
    // image of about 4 MiB.
    put_le32(iso.bytes, kRootRecord + 10, 0xfffff000u);
    MemorySource src(iso.bytes);
    std::vector<Extent> found;
    EXPECT_FALSE(find_media_extents(src, codec::media_all, found));
    for (const Extent& e : found) EXPECT_LT(e.offset, iso.bytes.size());
}

// The lengths of the media files found, in the order of their offsets.
std::vector<uint64_t> lengths_found(const Bytes& image) {
    MemorySource src(image);
    std::vector<Extent> found;
    EXPECT_FALSE(find_media_extents(src, codec::media_all, found));
    std::vector<uint64_t> lengths;
    for (const Extent& e : found) lengths.push_back(e.length);
    // Several tests give all their files the same sector, so offsets cannot order them. Sorting by
    // length gives one fixed order to compare with.
    std::sort(lengths.begin(), lengths.end());
    return lengths;
}

TEST(Iso9660Reader, FindsMediaFilesAmongManyFolderRecords) {
    // 200,000 sub-folders in the root; the first ten have their sectors
    // inside the image, and three of those hold a media file.
    const size_t records = 200000, root_sectors = (records + 59) / 60;
    // At 60 records to a sector, 200,000 records take 3334 sectors. The root starts at sector 18,
    // so the first sub-folder lies at sector 3352.
    const size_t first_folder = 18 + root_sectors;
    Bytes image = folder_records_iso(records, (first_folder + 10) * 2048);
    // The length tells which folder a file was found in, as the files share sector 17: folders 0,
    // 5 and 9 give 1000, 1005 and 1009.
    for (size_t k : {0, 5, 9})
        put_record(image, (first_folder + k) * 2048, 17, uint32_t(1000 + k), false, "M.AT3;1");
    EXPECT_EQ(lengths_found(image), (std::vector<uint64_t>{1000, 1005, 1009}));
}

TEST(Iso9660Reader, WalksAFolderListedTwiceOnce) {
    Bytes image(24 * 2048, 0);
    put_volume_descriptors(image, 18, 2048);
    size_t at = 18 * 2048;
    // put_record returns the length of what it wrote, so B lands directly after A. Both name
    // sector 19, and a walk that entered it twice would report 777 twice.
    at += put_record(image, at, 19, 2048, true, "A");
    put_record(image, at, 19, 2048, true, "B");
    put_record(image, 19 * 2048, 20, 777, false, "SONG.WAV;1");
    EXPECT_EQ(lengths_found(image), (std::vector<uint64_t>{777}));
}

TEST(Iso9660Reader, WalksAChainOfFoldersOnlyTo255Levels) {
    // Folder i (the root is folder 0) holds a media file of i + 1 bytes and
    // folder i + 1.
    const uint32_t chain = 300, first = 18;
    // The last folder written, number 299 at sector 317, points to sector 318. The extra sector
    // makes that an empty folder inside the image, so the chain ends there and not at the image's
    // end.
    Bytes image((first + chain + 1) * 2048, 0);
    put_volume_descriptors(image, first, 2048);
    for (uint32_t i = 0; i < chain; ++i) {
        size_t at = (first + i) * 2048;
        at += put_record(image, at, first + i + 1, 2048, true, "D");
        put_record(image, at, 17, i + 1, false, "V.PMF;1");
    }
    // Folders 0 to 254 are walked, which gives the lengths 1 to 255. The file of 256 bytes in
    // folder 255 is one level too deep and must be missing.
    std::vector<uint64_t> expected(255);
    for (uint64_t i = 0; i < expected.size(); ++i) expected[i] = i + 1;
    EXPECT_EQ(lengths_found(image), expected);
}

TEST(NcAreas, FramesTouchedInPartAreMarked) {
    codec::FrameMarker marker(10);
    // With frames of 8192 bytes, {8191, 2} holds the last byte of frame 0 and the first of frame
    // 1, so both are marked. The second extent fills frame 5 exactly and must not spill into 6.
    // The third is cut at frame 9, the last one; the empty extent and the one starting at frame 10
    // mark nothing.
    for (const Extent& e : std::vector<Extent>{{8191, 2},
                                               {5 * 8192, 8192},
                                               {9 * 8192 + 100, 1u << 20},
                                               {3 * 8192, 0},
                                               {10 * 8192, 1}})
        marker.mark(e);
    EXPECT_EQ(marker.frames(), (std::vector<bool>{true, true, false, false, false, true, false,
                                                  false, false, true}));
}

TEST(NcAreas, AreasMarkTheirFramesUpToTheEndOfTheImage) {
    // Areas of one frame, of several, of none, touching, and one that reaches
    // past the last frame (clipped, never out of bounds).
    const std::vector<NcArea> areas = {{0, 1}, {2, 2}, {4, 1}, {6, 0}, {8, 5}};
    EXPECT_EQ(codec::frames_of(areas, 10),
              (std::vector<bool>{true, false, true, true, true, false, false, false, true, true}));
    // The round trip is compared as frames, not as areas: {2, 2} and {4, 1} touch, so they may
    // come back as one area.
    EXPECT_EQ(codec::frames_of(codec::areas_of(codec::frames_of(areas, 10)), 10),
              codec::frames_of(areas, 10));
}

TEST(NcAreas, MergeClosesTheSmallestGapsFirst) {
    struct Case {
        std::vector<NcArea> areas;
        size_t limit;
        std::vector<std::pair<uint32_t, uint32_t>> expected;
    };
    // A gap is the number of frames between two areas. {0, 1}, {3, 1}, {5, 2} have gaps of 2 and
    // 1: a limit of 2 closes the gap at frame 4 and gives {3, 4}, and a limit of 1 closes the
    // other as well and gives {0, 7}.
    const Case cases[] = {
        {{{0, 1}, {3, 1}, {5, 2}}, 3, {{0, 1}, {3, 1}, {5, 2}}},
        {{{0, 1}, {3, 1}, {5, 2}}, 2, {{0, 1}, {3, 4}}},
        {{{0, 1}, {3, 1}, {5, 2}}, 1, {{0, 7}}},
        {{{0, 1}, {2, 1}, {4, 1}, {10, 1}}, 2, {{0, 5}, {10, 1}}},  // equal gaps: the earlier first
        {{{0, 1}, {2, 1}, {4, 1}, {6, 1}}, 3, {{0, 3}, {4, 1}, {6, 1}}},
    };
    for (const Case& c : cases) {
        // merge_areas changes the list it is given, so it works on a copy of the constant case.
        std::vector<NcArea> areas = c.areas;
        codec::merge_areas(areas, c.limit);
        std::vector<std::pair<uint32_t, uint32_t>> got;
        for (const NcArea& a : areas) got.emplace_back(a.first, a.count);
        EXPECT_EQ(got, c.expected);
    }
}

TEST(NcAreas, ManyLongOverlappingRunsAreMarkedInOnePass) {
    // The most frames a DAX holds, and as many areas, each over every frame
    // but the first: marking frame by frame would take minutes.
    const uint32_t frames = 0xffffffffu / 8192;
    Bytes table(8 * size_t(frames));
    for (uint32_t k = 0; k < frames; ++k) {
        put_le32(table, 8 * size_t(k), 1);
        put_le32(table, 8 * size_t(k) + 4, frames - 1);
    }
    MemorySource src(table);
    std::vector<bool> nc;
    codec::Error e = codec::read_nc_table(src, 0, frames, frames, nc);
    ASSERT_FALSE(e) << e.what;
    std::vector<bool> expected(frames, true);
    expected[0] = false;
    EXPECT_EQ(nc, expected);
    // Media files of a hostile folder tree: a million records of one file
    // over the whole image but its first frame.
    codec::FrameMarker media(frames);
    // The extent starts at frame 1 but is as long as the whole image, so it also runs one frame
    // past the end and has to be clipped.
    for (int k = 0; k < 1000000; ++k) media.mark(Extent{8192, uint64_t(frames) * 8192});
    EXPECT_EQ(media.frames(), expected);
}

TEST(NcAreas, TableReaderRefusesAreasOutsideTheImage) {
    struct Case {
        const char* name;
        std::vector<std::pair<uint32_t, uint32_t>> areas;
        const char* says;  // empty: the table is read
    };
    // In 32 bits 2 + 0xffffffff wraps to 1, which would look like an end inside the image. Ten
    // areas over the same frame are accepted: overlaps are allowed, and the number of areas is
    // held to the number of frames.
    const Case cases[] = {
        {"the last frame", {{9, 1}}, ""},
        {"one frame too far", {{9, 2}}, "bad NC table: area 0 lies outside the image"},
        {"a count that wraps around",
         {{2, 0xffffffffu}},
         "bad NC table: area 0 lies outside the image"},
        {"as many areas as frames", std::vector<std::pair<uint32_t, uint32_t>>(10, {0, 1}), ""},
        {"more areas than frames", std::vector<std::pair<uint32_t, uint32_t>>(11, {0, 1}),
         "bad NC table: 11 areas for an image of 10 frames"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An entry is 8 bytes: the first frame, then the count, each 32 bits with the low byte
        // first.
        Bytes table(8 * c.areas.size());
        for (size_t k = 0; k < c.areas.size(); ++k) {
            put_le32(table, 8 * k, c.areas[k].first);
            put_le32(table, 8 * k + 4, c.areas[k].second);
        }
        MemorySource src(table);
        std::vector<bool> nc;
        codec::Error e = codec::read_nc_table(src, 0, c.areas.size(), 10, nc);
        EXPECT_EQ(e.what, c.says);
    }
}

// The NC areas of a DAX file: (first frame, count) pairs.
std::vector<std::pair<uint32_t, uint32_t>> nc_table(const Bytes& dax) {
    // The header is 32 bytes and each frame takes 6 bytes of tables, 4 for its position and 2 for
    // its length. The NC areas follow: with 2560 frames they start at 32 + 15360 = 15392.
    const size_t frames = (le32(dax, 4) + 8191) / 8192, count = le32(dax, 12);
    std::vector<std::pair<uint32_t, uint32_t>> areas;
    for (size_t k = 0; k < count; ++k)
        areas.emplace_back(le32(dax, 32 + 6 * frames + 8 * k), le32(dax, 36 + 6 * frames + 8 * k));
    return areas;
}

TEST(DaxWriter, ManyMediaFilesGiveAtMost192SortedAreasCoveringThem) {
    const GeneratedIso iso = generate_iso(20u << 20, 23, false, 260);
    MemorySource src(iso.bytes);
    MemorySink dax;
    codec::Options o;
    o.level = 1;
    o.keep_media_plain = true;
    ASSERT_FALSE(codec::compress(codec::Format::dax, src, dax, o));
    const auto areas = nc_table(dax.bytes);
    // Exactly 192 shows that the limit was reached and areas were merged; a smaller number would
    // leave the merge untested.
    ASSERT_EQ(areas.size(), 192u);
    EXPECT_EQ(le32(dax.bytes, 8), 1u);
    std::set<uint32_t> covered;
    for (size_t k = 0; k < areas.size(); ++k) {
        if (k > 0) {
            // Strictly greater leaves at least one frame between two areas, as touching ones
            // should have been joined.
            EXPECT_GT(areas[k].first, areas[k - 1].first + areas[k - 1].second);  // sorted, apart
        }
        for (uint32_t f = areas[k].first; f < areas[k].first + areas[k].second; ++f)
            covered.insert(f);
    }
    for (const auto& [offset, length] : extents_of(iso.files, codec::media_all)) {
        // The last byte is at offset + length - 1. extents_of leaves out empty files, so this
        // cannot fall below the offset.
        for (uint64_t f = offset / 8192; f <= (offset + length - 1) / 8192; ++f) {
            EXPECT_TRUE(covered.count(uint32_t(f))) << f;
        }
    }
    Bytes back;
    ASSERT_FALSE(decompress(codec::Format::dax, dax.bytes, back));
    EXPECT_EQ(back, iso.bytes);
}

}  // namespace
}  // namespace orvanel::testing
