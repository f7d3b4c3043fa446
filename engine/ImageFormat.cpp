/*
 * Keeps one constant row of names, file filter and converter for each image format.
 */
#include "ImageFormat.h"

namespace orvanel {

const std::array<ImageFormatInfo, 4>& ImageFormats() {
    static constexpr std::array<ImageFormatInfo, 4> kFormats{{
        {ImageFormat::ISO, "ISO", ".iso", "ISO Images|*.iso", ""},
        {ImageFormat::CSO, "CSO", ".cso", "CSO Compressed Images|*.cso", "ciso.exe"},
        {ImageFormat::DAX, "DAX", ".dax", "DAX Compressed Images|*.dax", "daxcr.exe"},
        {ImageFormat::JSO, "JSO", ".jso", "JSO Compressed Images|*.jso", "jiso.exe"},
    }};
    return kFormats;
}

const ImageFormatInfo& FormatInfo(ImageFormat format) {
    // The enum value is the index, so rows must keep the enum's order: DAX is 2, the third row.
    return ImageFormats()[static_cast<std::size_t>(format)];
}

}  // namespace orvanel
