/*
 * Describes the image formats in one constant table, read by format or searched by an image's
 * first bytes.
 */
#include "ImageFormat.h"

namespace orvanel {

const std::array<ImageFormatInfo, 4>& ImageFormats() {
    // The explicit length 4 keeps the zero byte in the DAX magic.
    static constexpr std::array<ImageFormatInfo, 4> kFormats{{
        {ImageFormat::ISO, "ISO", ".iso", "ISO Images|*.iso", "", ""},
        {ImageFormat::CSO, "CSO", ".cso", "CSO Compressed Images|*.cso", "ciso.exe", "CISO"},
        {ImageFormat::DAX, "DAX", ".dax", "DAX Compressed Images|*.dax", "daxcr.exe",
         std::string_view("DAX\0", 4)},
        {ImageFormat::JSO, "JSO", ".jso", "JSO Compressed Images|*.jso", "jiso.exe", "JISO"},
    }};
    return kFormats;
}

const ImageFormatInfo& FormatInfo(ImageFormat format) {
    // The enumerator's value is the row index, so rows and enumerators must keep the same order.
    return ImageFormats()[static_cast<std::size_t>(format)];
}

ImageFormat FormatOfFirstBytes(std::string_view firstBytes) {
    // An empty magic would match anything, so its row is skipped. Input shorter than a magic, such
    // as "CIS", fails to match and falls through to ISO.
    for (const ImageFormatInfo& info : ImageFormats())
        if (!info.magic.empty() && firstBytes.substr(0, info.magic.size()) == info.magic)
            return info.format;
    return ImageFormat::ISO;
}

}  // namespace orvanel
