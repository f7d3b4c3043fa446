/*
 * Builds the pieces of text that messages share.
 */
#include "Messages.h"

namespace orvanel {

std::string Quoted(const std::string& name) {
    return "\"" + name + "\"";
}

std::string JoinParagraphs(std::initializer_list<std::string> pieces) {
    std::string text;
    for (const std::string& piece : pieces) {
        if (piece.empty()) continue;
        // The break waits until there is text before it, so "", "a", "", "b" give "a", one break,
        // "b".
        if (!text.empty()) text += kParagraphBreak;
        text += piece;
    }
    return text;
}

std::string AnImage(ImageFormat format) {
    const std::string name(FormatInfo(format).name);
    return (format == ImageFormat::ISO ? "an " : "a ") + name + " image";
}

}  // namespace orvanel
