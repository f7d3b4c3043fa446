// The ISO 9660 reader that finds the media files whose frames DAX keeps
// plain in NC areas: a depth-first walk of the folders from the primary
// volume descriptor's root.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "orvanel/codec.h"

namespace orvanel::codec {

// A byte range of the plain image.
struct Extent {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// Finds the extents of the media files of the given kinds in the ISO 9660
// file system of `iso` and hands each to `found` as the walk comes to it (a
// file listed in two folders comes twice). An image without an ISO 9660
// file system, or with a damaged one, yields what could be found; only a
// failing read is an error. Time and memory stay bounded whatever the number
// of records: the walk reads at most twice the image's size of folders (and
// at most 256 MiB), and holds one bit per logical block of the image.
Error for_each_media_extent(Source& iso, unsigned media,
                            const std::function<void(const Extent&)>& found);

// True when the file name (ISO 9660 style, with or without ";1") has an
// extension of one of the given media kinds, compared without case.
bool is_media_name(const std::string& name, unsigned media);

}  // namespace orvanel::codec
