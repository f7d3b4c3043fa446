#include "ConvertExtensions.h"

#include <QString>
#include <stdexcept>

#include "FileNames.h"

namespace orvanel {

DerivedFileNames DeriveFileNames(const std::string& path, const ConversionMode* selectedMode) {
    const std::size_t characters = CharacterCount(path);
    if (characters > static_cast<std::size_t>(kLongestFileName))
        throw std::length_error("The file name is too long: it has " + std::to_string(characters) +
                                " characters, and no more than 32,767 are allowed.");
    const std::optional<NameParts> parts = SplitExtension(path);
    if (!parts)
        throw std::invalid_argument("The file name \"" + path +
                                    "\" is too short: a file name needs at least four "
                                    "characters to have an extension replaced.");

    const std::string inputExtension =
        QString::fromStdString(parts->extension).toLower().toStdString();
    const std::string outputExtension =
        selectedMode ? std::string(FormatInfo(selectedMode->target).extension) : inputExtension;

    return {parts->stem + inputExtension, parts->stem + outputExtension, TemporaryName(path)};
}

}  // namespace orvanel
