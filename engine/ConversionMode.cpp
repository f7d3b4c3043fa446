/*
 * Keeps the conversions in one constant table and derives a mode's verb, caption and stages from
 * its two formats. The lookups scan that table and hand out pointers or references into it, which
 * stay valid because the table is static. A pair without ISO is converted by way of a plain image,
 * so it takes two stages where the others take one.
 */
#include "ConversionMode.h"

#include <string>

namespace orvanel {

const std::array<ConversionMode, 12>& ConversionModes() {
    using F = ImageFormat;
    // The Tags are not ordered by format: within the Convert modes "4" is
    // DAX to CSO and "6" CSO to DAX. The table, not a formula, gives a Tag.
    static constexpr std::array<ConversionMode, 12> kModes{{
        {"1", "optISODAX", F::ISO, F::DAX},
        {"2", "optISOCSO", F::ISO, F::CSO},
        {"3", "optISOJSO", F::ISO, F::JSO},
        {"4", "optDAXCSO", F::DAX, F::CSO},
        {"5", "optDAXJSO", F::DAX, F::JSO},
        {"6", "optCSODAX", F::CSO, F::DAX},
        {"7", "optCSOJSO", F::CSO, F::JSO},
        {"8", "optJSOCSO", F::JSO, F::CSO},
        {"9", "optJSODAX", F::JSO, F::DAX},
        {"10", "optDAXISO", F::DAX, F::ISO},
        {"11", "optCSOISO", F::CSO, F::ISO},
        {"12", "optJSOISO", F::JSO, F::ISO},
    }};
    return kModes;
}

std::string_view ConversionMode::verb() const {
    if (source == ImageFormat::ISO) return "Compress";
    if (target == ImageFormat::ISO) return "Uncompress";
    return "Convert";
}

std::string ConversionMode::caption() const {
    std::string text(verb());
    text += ' ';
    text += FormatInfo(source).name;
    text += "->";
    text += FormatInfo(target).name;
    return text;
}

std::vector<Stage> ConversionMode::stagePlan() const {
    if (source == ImageFormat::ISO)
        return {{StageKind::Compress, FileRole::Input, FileRole::Output}};
    if (target == ImageFormat::ISO)
        return {{StageKind::Decompress, FileRole::Input, FileRole::Output}};
    // The order matters: the second stage reads the temporary image that the first one writes.
    // This case is the one in which usesTemporaryFile() is true, so the two conditions must change
    // together.
    return {{StageKind::Decompress, FileRole::Input, FileRole::Temporary},
            {StageKind::Compress, FileRole::Temporary, FileRole::Output}};
}

const ConversionMode* ModeByTag(std::string_view tag) {
    for (const ConversionMode& mode : ConversionModes())
        if (mode.tag == tag) return &mode;
    return nullptr;
}

const ConversionMode* ModeByOptionButton(std::string_view name) {
    for (const ConversionMode& mode : ConversionModes())
        if (mode.optionButton == name) return &mode;
    return nullptr;
}

const ConversionMode& ModeStartingFrom(ImageFormat source, const ConversionMode& selected) {
    if (selected.source == source) return selected;
    ImageFormat target = selected.target;
    // A target equal to the source has no row in the table. With DAX->CSO selected, a CSO image
    // gets the target ISO and so Tag 11, while a JSO image keeps the target CSO and gets Tag 8.
    if (target == source) target = source == ImageFormat::ISO ? ImageFormat::CSO : ImageFormat::ISO;
    for (const ConversionMode& mode : ConversionModes())
        if (mode.source == source && mode.target == target) return mode;
    return selected;  // every pair of two different formats has its mode
}

}  // namespace orvanel
