#pragma once

// The look the windows share: places and sizes given in twips, the dark
// blue background with white texts, and the window font.

#include <QColor>
#include <QFont>
#include <QRect>
#include <QString>

class QWidget;

namespace orvanel::look {

// The windows are laid out in twips, 15 to a pixel.
inline constexpr int kTwipsPerPixel = 15;

// Pixels of a length in twips, to the nearest pixel.
constexpr int Pixels(int twips) {
    return (twips + kTwipsPerPixel / 2) / kTwipsPerPixel;
}

// The rectangle of a place and size in twips (left, top, width, height).
inline QRect TwipsRect(int left, int top, int width, int height) {
    return QRect(Pixels(left), Pixels(top), Pixels(width), Pixels(height));
}

// The main window's font size, in points.
inline constexpr double kWindowFontPoints = 9.75;

// The windows are laid out for 96 pixels an inch, the density twips assume.
inline constexpr double kPixelsPerPoint = 96.0 / 72.0;

// The dark blue behind every control, red 2, green 1, blue 129.
QColor Background();

// The family of the window font: Tahoma where it is installed, otherwise
// Liberation Sans, which has the widths of the common Windows sans-serif
// and keeps every caption inside its control.
QString FontFamily();

// The window font at a size in points, set in pixels so that the texts
// keep their size to the pixel-exact layout whatever the screen density.
QFont WindowFont(double points);

// Gives the window and every control on it the look of the program's
// windows, whatever the desktop's theme: the toolkit's Fusion style with the
// narrow drop-down button of a classic list (the entries of the lists keep
// their room), its standard colours, and the dark blue background. Called
// once the controls are created.
void ApplyWindowLook(QWidget* window);

// The width of the drop-down button of a list, in pixels.
inline constexpr int kDropDownButtonWidth = 17;

// Makes the widget's own text white on the background it stands on.
void UseWhiteText(QWidget* widget);

}  // namespace orvanel::look
