#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace orvanel {

// The four forms an image can take. ISO is the plain image; the others are
// compressed and only their converter reads or writes them.
enum class ImageFormat { ISO, CSO, DAX, JSO };

struct ImageFormatInfo {
    ImageFormat format;
    std::string_view name;       // "ISO", as the mode captions show it
    std::string_view extension;  // lower case with its dot, four characters
    std::string_view filter;     // "description|pattern" for the file dialogs
    std::string_view converter;  // program in the files folder; empty for ISO
    std::string_view magic;      // the bytes a file of the format starts with; empty for ISO
};

// The constant table of formats, in the order ISO, CSO, DAX, JSO.
const std::array<ImageFormatInfo, 4>& ImageFormats();

// The table row of a format.
const ImageFormatInfo& FormatInfo(ImageFormat format);

// The format the first bytes of a file say it is: CSO, DAX or JSO when they
// are that format's magic, ISO for anything else (a plain image has no
// magic of its own at its start).
ImageFormat FormatOfFirstBytes(std::string_view firstBytes);

// How many first bytes FormatOfFirstBytes needs at most.
inline constexpr std::size_t kMagicBytes = 4;

}  // namespace orvanel
