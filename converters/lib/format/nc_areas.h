// DAX NC areas: runs of frames stored plain, found from media file extents
// and from frames that do not compress, merged to what old readers accept.
#pragma once

#include <cstdint>
#include <vector>

#include "format/iso9660.h"
#include "orvanel/codec.h"

namespace orvanel::codec {

constexpr uint32_t kDaxFrame = 8192;
constexpr size_t kMaxNcAreas = 192;

struct NcArea {
    uint32_t first = 0;  // first frame
    uint32_t count = 0;  // frames in the area
};

// Marks runs of frames in time proportional to the number of runs plus the
// number of frames, however long the runs are and however much they
// overlap: a run counts +1 at its first frame and -1 after its last, and
// frames() adds the counts up in one pass. Memory: 4 bytes a frame.
class FrameMarker {
  public:
    explicit FrameMarker(size_t frame_count);
    // Frames [first, first + count), as far as the image reaches.
    void mark(uint64_t first, uint64_t count);
    // Every frame that the extent touches, even in part.
    void mark(const Extent& extent);
    std::vector<bool> frames() const;

  private:
    std::vector<int32_t> edges_;
};

// The runs of marked frames, in order.
std::vector<NcArea> areas_of(const std::vector<bool>& frames);
// Closes the smallest gaps between neighbouring areas (the earlier gap first
// on a tie) until at most `limit` areas remain.
void merge_areas(std::vector<NcArea>& areas, size_t limit);
// The frames that a list of areas covers.
std::vector<bool> frames_of(const std::vector<NcArea>& areas, size_t frame_count);

// Reads a DAX table of `areas` NC areas (two u32 each: first frame, count)
// at `offset` of `src` and sets `nc` to the frames they cover. A table with
// more areas than the image has frames, or an area outside the image, is
// bad_index.
Error read_nc_table(Source& src, uint64_t offset, uint64_t areas, uint64_t frame_count,
                    std::vector<bool>& nc);

}  // namespace orvanel::codec
