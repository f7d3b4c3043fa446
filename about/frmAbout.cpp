#include "frmAbout.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "AppInfo.h"
#include "Shapes.h"
#include "WindowLook.h"

namespace orvanel {
namespace {

QPointer<frmAbout> theAboutWindow;

QLabel* MakeLabel(QWidget* parent, const char* name, QRect place, double points) {
    auto* label = new QLabel(parent);
    label->setObjectName(QString::fromLatin1(name));
    label->setGeometry(place);
    label->setFont(look::WindowFont(points));
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    look::UseWhiteText(label);
    return label;
}

xcb_atom_t InternAtom(xcb_connection_t* connection, const char* name) {
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection,
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
        nullptr);
    xcb_atom_t atom = XCB_ATOM_NONE;
    if (reply) atom = reply->atom;
    std::free(reply);
    return atom;
}

// On an X11 desktop the window also asks the task bar in so many words to
// leave it out. A tool window is a utility window there, which most task
// bars skip, but not all. The state must be set before the window is
// mapped; the toolkit keeps it when it adds states of its own.
void AskTaskBarToSkip(QWidget* window) {
    if (QGuiApplication::platformName() != QLatin1String("xcb")) return;
    auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    const xcb_atom_t state = InternAtom(connection, "_NET_WM_STATE");
    const xcb_atom_t skipTaskBar = InternAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR");
    if (state == XCB_ATOM_NONE || skipTaskBar == XCB_ATOM_NONE) return;
    xcb_change_property(connection, XCB_PROP_MODE_APPEND,
                        static_cast<xcb_window_t>(window->winId()), state, XCB_ATOM_ATOM, 32, 1,
                        &skipTaskBar);
    xcb_flush(connection);
}

}  // namespace

frmAbout* frmAbout::LoadedWindow() {
    return theAboutWindow.data();
}

frmAbout* frmAbout::ShowAboutWindow() {
    if (!theAboutWindow) {
        theAboutWindow = new frmAbout();
        theAboutWindow->Form_Load();
        AskTaskBarToSkip(theAboutWindow);
    }
    theAboutWindow->show();
    theAboutWindow->raise();
    theAboutWindow->activateWindow();
    return theAboutWindow.data();
}

frmAbout::frmAbout() : QDialog(nullptr) {
    setObjectName(QStringLiteral("frmAbout"));
    setAttribute(Qt::WA_DeleteOnClose);
    // A fixed dialog border without minimise and maximise boxes, and no
    // entry in the task bar: a tool window is one that desktops leave out
    // of it. The
    // program goes on while the About window is open, also when the main
    // window was closed, so the window counts for quitting.
    setWindowFlags(Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
    // The toolkit lets no tool window keep the program running by default.
    setAttribute(Qt::WA_QuitOnClose, true);
    setModal(false);
    setFixedSize(look::Pixels(5730), look::Pixels(3615));
    CreateControls();
    look::ApplyWindowLook(this);
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

void frmAbout::CreateControls() {
    using look::TwipsRect;
    Image1_ = new QLabel(this);
    Image1_->setObjectName(QStringLiteral("Image1"));
    Image1_->setGeometry(TwipsRect(240, 240, 480, 480));
    Image1_->setPixmap(QApplication::windowIcon().pixmap(Image1_->size()));

    lblTitle_ = MakeLabel(this, "lblTitle", TwipsRect(1050, 240, 3885, 465), 9);
    lblVersion_ = MakeLabel(this, "lblVersion", TwipsRect(1080, 600, 3885, 225), 9);
    Label1_ = MakeLabel(this, "Label1", TwipsRect(1080, 960, 3885, 225), 9);
    Label1_->setText(QStringLiteral("Written by ") + QString::fromLatin1(kAuthor));
    Label3_ = MakeLabel(this, "Label3", TwipsRect(1080, 1320, 3885, 225), 9);
    Label3_->setText(QStringLiteral("orvanel@kestrin.invalid"));
    Label3_->setTextInteractionFlags(Qt::TextSelectableByMouse);

    lblDescription_ = MakeLabel(this, "lblDescription", TwipsRect(1050, 1680, 3885, 1050), 8.25);
    lblDescription_->setWordWrap(true);
    lblDescription_->setText(QStringLiteral(
        "This version brings a new user interface that runs without any extra runtime "
        "framework installed on the machine. Converting several files in one batch is no "
        "longer part of it."));

    // The separator below the texts.
    Line1_ = new look::SeparatorLine(this);
    Line1_->setObjectName(QStringLiteral("Line1"));
    Line1_->setGeometry(look::Pixels(90), look::Pixels(2880), look::Pixels(5654) - look::Pixels(90),
                        2);

    Label2_ = MakeLabel(this, "Label2", TwipsRect(120, 3000, 4005, 465), 8.25);
    Label2_->setWordWrap(true);
    Label2_->setText(
        QStringLiteral("Keep a copy of your images until you have checked what was converted. "
                       "Orvanel comes with no warranty."));

    cmdOK_ = new QPushButton(QStringLiteral("OK"), this);
    cmdOK_->setObjectName(QStringLiteral("cmdOK"));
    cmdOK_->setGeometry(TwipsRect(4245, 3120, 1260, 345));
    cmdOK_->setFont(look::WindowFont(look::kWindowFontPoints));
    // OK is the default button and, through the dialog's Escape, the cancel
    // button too: both close the window.
    cmdOK_->setDefault(true);
    connect(cmdOK_, &QPushButton::clicked, this, &QDialog::accept);
}

void frmAbout::Form_Load() {
    const QString title = QString::fromLatin1(kApplicationTitle);
    setWindowTitle(QStringLiteral("About ") + title);
    lblVersion_->setText(QStringLiteral("Version %1.%2.%3")
                             .arg(kVersionMajor)
                             .arg(kVersionMinor)
                             .arg(kVersionRevision));
    lblTitle_->setText(title);
}

}  // namespace orvanel
