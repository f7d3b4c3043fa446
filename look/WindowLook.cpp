/*
 * Gives the windows one appearance, whatever the desktop's theme. ApplyWindowLook puts a single
 * shared style and a palette on a finished window, while WindowFont and UseWhiteText are applied
 * separately where they are wanted. The style object and the chosen font family are each worked
 * out on first use and then kept.
 */
#include "WindowLook.h"

#include <QApplication>
#include <QFontDatabase>
#include <QPalette>
#include <QPointer>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QStyleOptionComplex>
#include <QWidget>
#include <cmath>

namespace orvanel::look {
namespace {

class WindowStyle : public QProxyStyle {
  public:
    WindowStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option, SubControl part,
                         const QWidget* widget) const override {
        if (control == CC_ComboBox && (part == SC_ComboBoxArrow || part == SC_ComboBoxEditField)) {
            constexpr int kFrame = 2;
            const QRect box = option->rect;
            // QRect::right() is the last pixel inside, hence the + 1. In a box 100 wide at 0 the
            // button starts at 99 - 2 - 17 + 1 = 81 and covers 81 to 97; the edit field gets 2 to
            // 80.
            const int buttonLeft = box.right() - kFrame - kDropDownButtonWidth + 1;
            const QRect wanted =
                part == SC_ComboBoxArrow
                    ? QRect(buttonLeft, box.top() + kFrame, kDropDownButtonWidth,
                            box.height() - 2 * kFrame)
                    : QRect(box.left() + kFrame, box.top() + kFrame,
                            buttonLeft - box.left() - kFrame, box.height() - 2 * kFrame);
            // Mirrors the rectangle for right-to-left layouts, where the button belongs on the
            // left.
            return visualRect(option->direction, box, wanted);
        }
        return QProxyStyle::subControlRect(control, option, part, widget);
    }
};

// QWidget::setStyle takes no ownership, so the application object owns the style. The QPointer
// turns null when that object deletes it, and the next call then makes a new one.
QStyle* TheWindowStyle() {
    static QPointer<QStyle> style;
    if (!style) {
        style = new WindowStyle;
        style->setParent(qApp);
    }
    return style.data();
}

}  // namespace

QColor Background() {
    return QColor(2, 1, 129);
}

QString FontFamily() {
    static const QString family = [] {
        const QStringList installed = QFontDatabase::families();
        for (const char* wanted : {"Tahoma", "Liberation Sans"})
            if (installed.contains(QLatin1String(wanted), Qt::CaseInsensitive))
                return QString::fromLatin1(wanted);
        return QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    }();
    return family;
}

QFont WindowFont(double points) {
    QFont font(FontFamily());
    // At 9.75 points this gives 9.75 * 96 / 72 = 13 pixels.
    font.setPixelSize(static_cast<int>(std::lround(points * kPixelsPerPoint)));
    return font;
}

void ApplyWindowLook(QWidget* window) {
    QStyle* style = TheWindowStyle();
    window->setStyle(style);
    // A style set on a widget does not pass to its children, so each existing descendant is given
    // it here; one created later would miss it.
    for (QWidget* child : window->findChildren<QWidget*>()) child->setStyle(style);
    QPalette palette = style->standardPalette();
    palette.setColor(QPalette::Window, Background());
    window->setPalette(palette);
    window->setAutoFillBackground(true);
}

void UseWhiteText(QWidget* widget) {
    QPalette palette = widget->palette();
    // Setting the disabled group too keeps the text white when the widget is switched off.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        palette.setColor(group, QPalette::WindowText, Qt::white);
    widget->setPalette(palette);
}

}  // namespace orvanel::look
