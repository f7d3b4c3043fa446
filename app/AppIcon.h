#pragma once

#include <QIcon>

namespace orvanel {

// The application's icon, drawn from the picture built into the program.
QIcon ApplicationIcon();

}  // namespace orvanel
