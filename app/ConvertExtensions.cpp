#include "ConvertExtensions.h"

#include <QString>
#include <stdexcept>

#include "FileNames.h"

namespace orvanel {

bool SameExtension(const std::string& a, std::string_view b) {
    return QString::fromStdString(a).compare(
               QString::fromUtf8(b.data(), static_cast<int>(b.size())), Qt::CaseInsensitive) == 0;
}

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

    // The chosen name is kept exactly: on a file system that tells capital
    // from small letters, changing the case of its ending names another file.
    std::string outputExtension = parts->extension;
    if (selectedMode) {
        const std::string_view target = FormatInfo(selectedMode->target).extension;
        // An input that already carries the target's ending, in whatever case,
        // proposes itself, so that the job refuses to write over its input
        // rather than writing a second image under a name that differs only
        // in case.
        if (!SameExtension(parts->extension, target)) outputExtension = std::string(target);
    }
    return {path, parts->stem + outputExtension, TemporaryName(path)};
}

}  // namespace orvanel
