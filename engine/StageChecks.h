#pragma once

// What a stage must leave behind before it counts as done: a destination
// that this stage wrote, holding an image of the right format and size. An
// exit status alone proves nothing: a converter may end with 0 and write
// nothing, and the destination may exist from before.

#include <cstdint>
#include <string>

#include "ImageFormat.h"
#include "Ports.h"
#include "orvanel/codec.h"

namespace orvanel {

// The codec library's name for a compressed format.
codec::Format CodecFormat(ImageFormat format);

// The plain size an open image holds (see PlainSizeOf).
std::string PlainSizeIn(codec::Source& image, ImageFormat format, std::uint64_t* size);

// The plain size an image holds: an ISO image's length, or the size a
// compressed image declares in its header (read with the codec library,
// which checks its magic and version). Returns an empty string, or what is
// wrong with the file.
std::string PlainSizeOf(FileSystemObject& files, const std::string& path, ImageFormat format,
                        std::uint64_t* size);

// One stage's two files and their formats.
struct StageFiles {
    std::string source;
    ImageFormat sourceFormat;
    std::string destination;
    ImageFormat destinationFormat;
};

// Judges a stage whose converter ended with status 0. `before` and
// `sourceBefore` are the identities of the destination and the source
// taken just before the converter started. Returns an empty string when the
// source was not changed in place meanwhile and the destination was written
// by this run (another file, or a changed one; not empty unless its source
// is) and holds an image of the destination's format whose plain size is
// the source's; otherwise the message that says what was expected and what
// was found.
std::string CheckStageResult(FileSystemObject& files, const std::string& converter,
                             const StageFiles& stage, const FileIdentity& before,
                             const FileIdentity& sourceBefore);

// What became of the removal of a failed stage's output.
struct Removal {
    bool removed = false;
    std::string failure;  // the message when it could not be removed
};

// Removes what a failed stage wrote under the destination's name: a
// regular file that is not the one `before` describes, taken before the
// converter started. It is the stage's own, so it goes even when the umask
// made it read-only. A file that was there before, changed or not, and
// anything that is not a regular file, stay.
Removal RemoveWrittenFile(FileSystemObject& files, const std::string& destination,
                          const FileIdentity& before);

}  // namespace orvanel
