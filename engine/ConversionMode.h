#pragma once

#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "ImageFormat.h"

namespace orvanel {

// Which of the main window's three names a stage reads or writes.
enum class FileRole { Input, Output, Temporary };

enum class StageKind { Decompress, Compress };

struct Stage {
    StageKind kind;
    FileRole source;
    FileRole destination;
};

// One of the twelve conversions. Everything that depends on the mode is
// derived from its pair of formats when the table is built, so the table
// below is the only list of modes in the program.
struct ConversionMode {
    std::string_view tag;           // "1" to "12", compared as text
    std::string_view optionButton;  // object name of its option button
    ImageFormat source;
    ImageFormat target;

    std::string_view verb() const;  // "Compress", "Convert" or "Uncompress"
    std::string caption() const;    // "Compress ISO->DAX"
    std::vector<Stage> stagePlan() const;
    bool usesTemporaryFile() const {
        return source != ImageFormat::ISO && target != ImageFormat::ISO;
    }
};

// The twelve modes in Tag order, which is also their order on the window.
const std::array<ConversionMode, 12>& ConversionModes();

// The mode of a Tag, or nullptr. Tags compare as text: "1" never finds "10".
const ConversionMode* ModeByTag(std::string_view tag);

// The mode of an option button's object name, or nullptr.
const ConversionMode* ModeByOptionButton(std::string_view name);

// The mode for an image of the given format when `selected` is chosen: the
// selected mode itself when it starts from that format; otherwise the mode
// from that format to the selected target, or, when the target is the
// image's own format, to the other plain or compressed side (a CSO in
// ISO->CSO gives CSO->ISO, an ISO in CSO->ISO gives ISO->CSO).
const ConversionMode& ModeStartingFrom(ImageFormat source, const ConversionMode& selected);

}  // namespace orvanel
