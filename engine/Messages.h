#pragma once

// How the engine writes the messages it shows: file names between double
// quotes, pieces set apart by an empty line.

#include <initializer_list>
#include <string>

#include "ImageFormat.h"

namespace orvanel {

// Pieces of a composed message are joined by two carriage returns.
inline constexpr const char* kParagraphBreak = "\r\r";

// A name as a message shows it: between double quotes, otherwise as it
// stands.
std::string Quoted(const std::string& name);

// The pieces joined by paragraph breaks; empty pieces are left out.
std::string JoinParagraphs(std::initializer_list<std::string> pieces);

// "an ISO image", "a CSO image".
std::string AnImage(ImageFormat format);

}  // namespace orvanel
