/*
 * Tells an input file's image format from its first few bytes and words the refusal when that is
 * not the format the selected mode starts from. An empty refusal lets the conversion go on.
 */
#include "InputCheck.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "Messages.h"
#include "orvanel/codec.h"

namespace orvanel {

std::optional<ImageFormat> IdentifyImage(FileSystemObject& files, const std::string& path,
                                         std::string* error) {
    const std::unique_ptr<codec::Source> source = files.OpenForReading(path, error);
    if (!source) return std::nullopt;
    char first[kMagicBytes] = {};
    // A file shorter than the buffer is read only as far as it goes: 2 bytes give n = 2, an empty
    // file n = 0.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(source->size(), sizeof first));
    if (const int failure = source->read_at(0, first, n)) {
        *error = std::strerror(failure);
        return std::nullopt;
    }
    // The length is passed because the buffer has no terminator and may hold zero bytes.
    return FormatOfFirstBytes(std::string_view(first, n));
}

std::string InputFormatRefusal(FileSystemObject& files, const ConversionMode* mode,
                               const std::string& input) {
    if (!mode) return {};
    std::string error;
    const std::optional<ImageFormat> found = IdentifyImage(files, input, &error);
    if (!found) return "The input file " + Quoted(input) + " cannot be read: " + error;
    if (*found == mode->source) return {};
    // Reached only when the formats differ, so the suggestion starts from what was found, not from
    // what the mode expects.
    const std::string fitting = ModeStartingFrom(*found, *mode).caption();
    if (*found != ImageFormat::ISO)
        return Quoted(input) + " is " + AnImage(*found) + ", but " + mode->caption() +
               " starts from " + AnImage(mode->source) + ". Choose " + fitting + ".";
    // Without a compressed format's magic the file may be a plain image, or
    // anything else.
    return Quoted(input) + " is not " + AnImage(mode->source) + ", which " + mode->caption() +
           " starts from. If it is an ISO image, choose " + fitting + ".";
}

}  // namespace orvanel
