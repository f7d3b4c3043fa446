// DAX NC areas: runs of frames stored plain, found from media file extents
// and from frames that do not compress, merged to what old readers accept.
#pragma once

#include <cstdint>
#include <vector>

#include "orvanel/codec.h"

namespace orvanel::codec {

constexpr uint32_t kDaxFrame = 8192;
constexpr size_t kMaxNcAreas = 192;

struct NcArea {
    uint32_t first = 0;  // first frame
    uint32_t count = 0;  // frames in the area
};

// Marks every frame that an extent touches, even in part.
void mark_frames(const std::vector<Extent>& extents, std::vector<bool>& frames);
// The runs of marked frames, in order.
std::vector<NcArea> areas_of(const std::vector<bool>& frames);
// Closes the smallest gaps between neighbouring areas (the earlier gap first
// on a tie) until at most `limit` areas remain.
void merge_areas(std::vector<NcArea>& areas, size_t limit);
// Marks the frames of one area, as far as `frames` reaches.
void mark_area(const NcArea& area, std::vector<bool>& frames);
// The frames that a list of areas covers.
std::vector<bool> frames_of(const std::vector<NcArea>& areas, size_t frame_count);

}  // namespace orvanel::codec
