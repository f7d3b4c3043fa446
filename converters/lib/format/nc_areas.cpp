/*
 * Turns extents, area lists and stored tables into per-frame flags, and flags back into a short
 * list of areas. Runs enter FrameMarker as paired edges, and frames() sums them into flags;
 * frames_of and read_nc_table both go this way. areas_of gathers flags into ascending, separated
 * runs, the form merge_areas needs for its gap arithmetic.
 */
#include "format/nc_areas.h"

#include <algorithm>
#include <string>

#include "errors.h"
#include "format/tables.h"

namespace orvanel::codec {

// The extra slot takes the -1 of a run that ends with the image; frames() never reads it.
FrameMarker::FrameMarker(size_t frame_count) : edges_(frame_count + 1, 0) {}

void FrameMarker::mark(uint64_t first, uint64_t count) {
    const uint64_t frames = edges_.size() - 1;
    if (count == 0 || first >= frames) return;
    ++edges_[size_t(first)];
    // Capping count first keeps the sum from wrapping. With 10 frames, first 8 and count 5, the
    // end 13 is cut to slot 10.
    --edges_[size_t(std::min(frames, first + std::min(count, frames)))];
}

void FrameMarker::mark(const Extent& e) {
    const uint64_t end_of_image = uint64_t(edges_.size() - 1) * kDaxFrame;
    if (e.length == 0 || e.offset >= end_of_image) return;
    const uint64_t first = e.offset / kDaxFrame;
    // Works from the last byte inside the extent, so one ending on a frame boundary does not claim
    // the next frame. Offset 8000 and length 400 reach byte 8399, which gives frames 0 and 1.
    const uint64_t last = std::min(e.offset + (e.length - 1), end_of_image - 1) / kDaxFrame;
    mark(first, last - first + 1);
}

std::vector<bool> FrameMarker::frames() const {
    std::vector<bool> frames(edges_.size() - 1, false);
    int64_t open = 0;
    for (size_t f = 0; f < frames.size(); ++f) {
        open += edges_[f];
        frames[f] = open > 0;
    }
    return frames;
}

std::vector<NcArea> areas_of(const std::vector<bool>& frames) {
    std::vector<NcArea> areas;
    for (size_t f = 0; f < frames.size(); ++f) {
        if (!frames[f]) continue;
        if (!areas.empty() && areas.back().first + areas.back().count == f) {
            ++areas.back().count;
        } else {
            areas.push_back(NcArea{uint32_t(f), 1});
        }
    }
    return areas;
}

void merge_areas(std::vector<NcArea>& areas, size_t limit) {
    if (areas.size() <= limit) return;
    // Gap i lies between area i and area i + 1.
    std::vector<size_t> gaps(areas.size() - 1);
    for (size_t i = 0; i < gaps.size(); ++i) gaps[i] = i;
    auto gap = [&](size_t i) { return areas[i + 1].first - (areas[i].first + areas[i].count); };
    size_t to_close = areas.size() - limit;
    // Only which gaps are smallest matters, not their order, so a partial selection is enough: 5
    // areas with limit 3 leave the 2 gaps to close in gaps[0] and gaps[1].
    std::nth_element(
        gaps.begin(), gaps.begin() + long(to_close - 1), gaps.end(),
        [&](size_t a, size_t b) { return gap(a) != gap(b) ? gap(a) < gap(b) : a < b; });
    std::vector<bool> close(gaps.size(), false);
    for (size_t k = 0; k < to_close; ++k) close[gaps[k]] = true;
    std::vector<NcArea> merged{areas[0]};
    for (size_t i = 1; i < areas.size(); ++i) {
        if (close[i - 1]) {
            // The area grows over the gap: {0, 2} and {5, 1} become {0, 6}, taking in frames 2 to
            // 4.
            merged.back().count = areas[i].first + areas[i].count - merged.back().first;
        } else {
            merged.push_back(areas[i]);
        }
    }
    areas.swap(merged);
}

std::vector<bool> frames_of(const std::vector<NcArea>& areas, size_t frame_count) {
    FrameMarker marker(frame_count);
    for (const NcArea& a : areas) marker.mark(a.first, a.count);
    return marker.frames();
}

Error read_nc_table(Source& src, uint64_t offset, uint64_t areas, uint64_t frame_count,
                    std::vector<bool>& nc) {
    // Every frame plain needs one area; more can only be repeats, and they
    // would cost time for nothing.
    if (areas > frame_count) {
        return make_error(Errc::bad_index, "bad NC table: " + count_of(areas, "area") +
                                               " for an image of " +
                                               count_of(frame_count, "frame"));
    }
    FrameMarker marker{size_t(frame_count)};
    TableReader table(src, offset, 4, 2 * areas, "the NC table");
    for (uint64_t k = 0; k < areas; ++k) {
        uint32_t first = 0, count = 0;
        if (Error e = table.get(2 * k, first)) return e;
        if (Error e = table.get(2 * k + 1, count)) return e;
        // Compares by subtraction so that no sum can overflow; an empty area at frame_count passes
        // and marks nothing.
        if (first > frame_count || count > frame_count - first) {
            return make_error(Errc::bad_index, "bad NC table: area " + std::to_string(k) +
                                                   " lies outside the image");
        }
        marker.mark(first, count);
    }
    nc = marker.frames();
    return {};
}

}  // namespace orvanel::codec
