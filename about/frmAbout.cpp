#include "frmAbout.h"

#include <QApplication>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScreen>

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

}  // namespace

frmAbout* frmAbout::LoadedWindow() {
    return theAboutWindow.data();
}

frmAbout* frmAbout::ShowAboutWindow() {
    if (!theAboutWindow) {
        theAboutWindow = new frmAbout();
        theAboutWindow->Form_Load();
    }
    theAboutWindow->show();
    theAboutWindow->raise();
    theAboutWindow->activateWindow();
    return theAboutWindow.data();
}

frmAbout::frmAbout() : QDialog(nullptr) {
    setObjectName(QStringLiteral("frmAbout"));
    setAttribute(Qt::WA_DeleteOnClose);
    // A fixed dialog border without minimise and maximise boxes. The
    // program goes on while the About window is open, also when the main
    // window was closed, so the window counts for quitting.
    setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowCloseButtonHint);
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
