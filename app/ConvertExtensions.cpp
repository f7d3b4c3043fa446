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
    if (path.empty()) throw std::invalid_argument("The file name is empty.");
    if (path.back() == kPathSeparator)
        throw std::invalid_argument("The name \"" + path +
                                    "\" ends in a folder separator: it names a folder, not a "
                                    "file.");

    // The chosen name is kept exactly: on a file system that tells capital
    // from small letters, changing the case of its ending names another file.
    // A name without an extension keeps every character and gets one added.
    const std::optional<NameParts> parts = SplitExtension(path);
    const std::string stem = parts ? parts->stem : path;
    std::string outputExtension = parts ? parts->extension : std::string();
    if (selectedMode) {
        const std::string_view target = FormatInfo(selectedMode->target).extension;
        // An input that already carries the target's ending, in whatever case,
        // proposes itself, so that the job refuses to write over its input
        // rather than writing a second image under a name that differs only
        // in case.
        if (!parts || !SameExtension(parts->extension, target))
            outputExtension = std::string(target);
    }
    return {path, stem + outputExtension, TemporaryName(path)};
}

}  // namespace orvanel
