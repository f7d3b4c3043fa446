/*
 * Converts between extents, per-frame flags and area lists, setting flags one frame at a time, so
 * marking costs more the more frames are covered, overlaps included. areas_of gathers flags into
 * ascending runs, merge_areas shortens that list by widening areas over gaps, and frames_of
 * expands it again, with the swallowed gap frames now set.
 */
#include "nc_areas.h"

#include <algorithm>

namespace orvanel::codec {

void mark_frames(const std::vector<Extent>& extents, std::vector<bool>& frames) {
    const uint64_t end_of_image = uint64_t(frames.size()) * kDaxFrame;
    for (const Extent& e : extents) {
        if (e.length == 0 || e.offset >= end_of_image) continue;
        // Offset 16384 and length 8192 end at byte 24575, so last is 2 and frame 3 stays clear.
        uint64_t last = std::min(e.offset + (e.length - 1), end_of_image - 1) / kDaxFrame;
        for (uint64_t f = e.offset / kDaxFrame; f <= last; ++f) frames[size_t(f)] = true;
    }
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
    // Needs areas sorted and disjoint, or the unsigned subtraction wraps.
    auto gap = [&](size_t i) { return areas[i + 1].first - (areas[i].first + areas[i].count); };
    size_t to_close = areas.size() - limit;
    std::nth_element(
        gaps.begin(), gaps.begin() + long(to_close - 1), gaps.end(),
        [&](size_t a, size_t b) { return gap(a) != gap(b) ? gap(a) < gap(b) : a < b; });
    std::vector<bool> close(gaps.size(), false);
    // Flags by gap number let the pass below go in area order, whatever order nth_element left.
    for (size_t k = 0; k < to_close; ++k) close[gaps[k]] = true;
    std::vector<NcArea> merged{areas[0]};
    for (size_t i = 1; i < areas.size(); ++i) {
        if (close[i - 1]) {
            // Measures from the start of the merged area, so closings chain: {0, 1}, {2, 1} and
            // {4, 1} end as {0, 5}.
            merged.back().count = areas[i].first + areas[i].count - merged.back().first;
        } else {
            merged.push_back(areas[i]);
        }
    }
    areas.swap(merged);
}

void mark_area(const NcArea& area, std::vector<bool>& frames) {
    // Adds in 64 bits so that the sum cannot wrap; an area past the end marks nothing.
    const uint64_t end = std::min<uint64_t>(uint64_t(area.first) + area.count, frames.size());
    for (uint64_t f = area.first; f < end; ++f) frames[size_t(f)] = true;
}

std::vector<bool> frames_of(const std::vector<NcArea>& areas, size_t frame_count) {
    std::vector<bool> frames(frame_count, false);
    for (const NcArea& a : areas) mark_area(a, frames);
    return frames;
}

}  // namespace orvanel::codec
