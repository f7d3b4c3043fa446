#include "ConvertExtensions.h"

#include <QString>
#include <stdexcept>

namespace orvanel {

DerivedFileNames DeriveFileNames(const std::string& path, const ConversionMode* selectedMode) {
    // Characters are counted as code points, so that a letter outside ASCII
    // is one character and is never cut in two.
    const std::u32string characters = QString::fromStdString(path).toStdU32String();
    if (characters.size() > static_cast<std::size_t>(kLongestFileName))
        throw std::length_error("The file name is too long: it has " +
                                std::to_string(characters.size()) +
                                " characters, and no more than 32,767 are allowed.");
    if (characters.size() < 4)
        throw std::invalid_argument("The file name \"" + path +
                                    "\" is too short: a file name needs at least four "
                                    "characters to have an extension replaced.");

    const std::u32string base = characters.substr(0, characters.size() - 4);
    const std::string baseText = QString::fromStdU32String(base).toStdString();
    const std::string inputExtension =
        QString::fromStdU32String(characters.substr(characters.size() - 4)).toLower().toStdString();
    const std::string outputExtension =
        selectedMode ? std::string(FormatInfo(selectedMode->target).extension) : inputExtension;

    return {baseText + inputExtension, baseText + outputExtension, baseText + ".tmp"};
}

}  // namespace orvanel
