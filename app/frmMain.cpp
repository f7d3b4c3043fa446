#include "frmMain.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDropEvent>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QTimer>
#include <exception>
#include <optional>

#include "AppInfo.h"
#include "ChangeOpt.h"
#include "CommandLines.h"
#include "ConversionJob.h"
#include "ConvertExtensions.h"
#include "FileNames.h"
#include "GivenFiles.h"
#include "InputCheck.h"
#include "Shapes.h"
#include "WindowLook.h"
#include "frmAbout.h"

namespace orvanel {
namespace {

using look::RoundedFrame;
using look::TwipsRect;

// The tops of the mode buttons, in twips, in Tag order: three groups
// (compress, convert, uncompress) set apart by slightly wider gaps.
constexpr std::array<int, 12> kModeButtonTops{240,  600,  960,  1440, 1800, 2160,
                                              2520, 2880, 3240, 3720, 4080, 4440};
constexpr int kModeButtonLeft = 360;
constexpr int kModeButtonWidth = 2535;
constexpr int kModeButtonHeight = 375;

// The keyboard order of the mode buttons among themselves, by Tag.
constexpr std::array<std::string_view, 12> kModeButtonTabOrder{"1", "2",  "4", "6", "10", "11",
                                                               "3", "12", "5", "7", "8",  "9"};

const char* const kLevelEntries[] = {
    "1 - (Worse Compression)", "2 ", "3 ", "4 ", "5 - (Middle)", "6 ", "7 ", "8  ",
    "9 - (Best Compression)",
};

// The folder of a chosen file with its trailing separator, taken from the
// path itself, so that a folder whose name holds the file's name stays whole.
std::string FolderOf(const std::string& path) {
    const std::size_t separator = path.rfind(kPathSeparator);
    return separator == std::string::npos ? std::string() : path.substr(0, separator + 1);
}

// How a text box shows a name. A name whose bytes are not UTF-8 shows with
// replacement characters, which cannot give its bytes back.
QString Shown(const std::string& name) {
    return QString::fromStdString(name);
}

// A text box's text becomes its name, unless it is how the name is shown
// already: then the name keeps its bytes, so that a file whose name is not
// UTF-8 is still found.
void TakeBoxText(const QString& text, std::string& name) {
    if (text != Shown(name)) name = text.toStdString();
}

std::string FilterOf(const ConversionMode* mode, bool source) {
    if (!mode) return {};
    return std::string(FormatInfo(source ? mode->source : mode->target).filter);
}

// A drop is taken as a copy, or failing that as a link: the source must
// never be told that the file was moved here, or it would delete it.
bool AcceptWithoutMove(QDropEvent* event) {
    for (const Qt::DropAction action : {Qt::CopyAction, Qt::LinkAction}) {
        if (event->possibleActions() & action) {
            event->setDropAction(action);
            event->accept();
            return true;
        }
    }
    event->ignore();
    return false;
}

template <typename Widget>
Widget* Named(Widget* widget, const char* name) {
    widget->setObjectName(QString::fromLatin1(name));
    return widget;
}

}  // namespace

frmMain::frmMain(Services& services, FileDialogs& dialogs, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                          Qt::WindowCloseButtonHint),
      services_(services),
      dialogs_(dialogs),
      endProgram_([] { QCoreApplication::exit(0); }) {
    setObjectName(QStringLiteral("frmMain"));
    setWindowTitle(Caption());
    setFixedSize(look::Pixels(9045), look::Pixels(5115));
    setFont(look::WindowFont(look::kWindowFontPoints));
    CreateControls();
    look::ApplyWindowLook(this);
    SetTabOrder();
    Form_Load();
    ConnectHandlers();
    // Files dropped anywhere on the window, the text boxes included, go to
    // the input; text dropped on a box still goes into the box.
    setAcceptDrops(true);
    txtInput_->installEventFilter(this);
    txtOutput_->installEventFilter(this);
    txtInput_->setFocus();
    if (QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());
}

frmMain::~frmMain() = default;

QString frmMain::Caption() {
    return QStringLiteral("%1 v%2.%3 - Written by %4")
        .arg(QString::fromLatin1(kApplicationTitle))
        .arg(kVersionMajor)
        .arg(kVersionMinor)
        .arg(QString::fromLatin1(kAuthor));
}

void frmMain::CreateControls() {
    new RoundedFrame(this, "Shape1", TwipsRect(120, 120, 3015, 4815));
    new RoundedFrame(this, "Shape2", TwipsRect(3240, 120, 5655, 2895));
    new RoundedFrame(this, "Shape3", TwipsRect(3240, 3120, 5655, 1095));
    new RoundedFrame(this, "Shape4", TwipsRect(3240, 4320, 5655, 615));

    CreateModeButtons();

    Label2_ = Named(new QLabel(QStringLiteral("Input File(s)"), this), "Label2");
    Label2_->move(TwipsRect(3480, 600, 0, 0).topLeft());
    txtInput_ = Named(new QLineEdit(this), "txtInput");
    txtInput_->setGeometry(TwipsRect(3480, 825, 4935, 315));
    cmdInput_ = Named(new QPushButton(QStringLiteral("..."), this), "cmdInput");
    cmdInput_->setGeometry(TwipsRect(8400, 840, 375, 255));

    Label3_ = Named(new QLabel(QStringLiteral("Output File(s)"), this), "Label3");
    Label3_->move(TwipsRect(3480, 1320, 0, 0).topLeft());
    txtOutput_ = Named(new QLineEdit(this), "txtOutput");
    txtOutput_->setGeometry(TwipsRect(3480, 1560, 4935, 285));
    cmdOutput_ = Named(new QPushButton(QStringLiteral("..."), this), "cmdOutput");
    cmdOutput_->setGeometry(TwipsRect(8400, 1575, 375, 255));

    chkKillInputFile_ =
        Named(new QCheckBox(QStringLiteral("Delete Input file after conversion"), this),
              "chkKillInputFile");
    chkKillInputFile_->setGeometry(TwipsRect(3600, 2040, 4335, 255));
    chkBrowse2Output_ =
        Named(new QCheckBox(QStringLiteral("Browse to output folder after compression"), this),
              "chkBrowse2Output");
    chkBrowse2Output_->setGeometry(TwipsRect(3600, 2400, 4335, 255));

    // The lists keep the height a list has in the window font.
    const int listHeight = look::Pixels(315);
    Label1_ = Named(new QLabel(QStringLiteral("Compression Level:"), this), "Label1");
    Label1_->move(TwipsRect(3840, 3360, 0, 0).topLeft());
    cboCompressionLevel_ = Named(new QComboBox(this), "cboCompressionLevel");
    cboCompressionLevel_->setGeometry(look::Pixels(3840), look::Pixels(3600), look::Pixels(2535),
                                      listHeight);
    for (const char* entry : kLevelEntries)
        cboCompressionLevel_->addItem(QString::fromLatin1(entry));

    chkNC_ = Named(new QCheckBox(QStringLiteral("Use NC"), this), "chkNC");
    chkNC_->setGeometry(TwipsRect(7080, 3360, 1095, 255));
    cboNCOptions_ = Named(new QComboBox(this), "cboNCOptions");
    cboNCOptions_->setGeometry(look::Pixels(7080), look::Pixels(3600), look::Pixels(1095),
                               listHeight);
    for (const NCChoiceInfo& choice : NCChoices())
        cboNCOptions_->addItem(
            QString::fromUtf8(choice.label.data(), static_cast<int>(choice.label.size())));

    cmdExit_ = Named(new QPushButton(QStringLiteral("Exit"), this), "cmdExit");
    cmdExit_->setGeometry(TwipsRect(3480, 4440, 1455, 375));
    cmdAbout_ = Named(new QPushButton(QStringLiteral("About"), this), "cmdAbout");
    cmdAbout_->setGeometry(TwipsRect(5040, 4440, 1455, 375));
    cmdCompress_ = Named(new QPushButton(QStringLiteral("Compress"), this), "cmdCompress");
    cmdCompress_->setGeometry(TwipsRect(7320, 4440, 1455, 375));

    for (QLabel* label : {Label1_, Label2_, Label3_}) {
        label->adjustSize();
        look::UseWhiteText(label);
    }
    for (QCheckBox* box : {chkKillInputFile_, chkBrowse2Output_, chkNC_}) look::UseWhiteText(box);
    // No button of the window is its default button.
    for (QPushButton* button : {cmdInput_, cmdOutput_, cmdExit_, cmdAbout_, cmdCompress_})
        button->setAutoDefault(false);
    // The "..." buttons stand over the right ends of their text boxes.
    cmdInput_->raise();
    cmdOutput_->raise();
}

void frmMain::CreateModeButtons() {
    modeGroup_ = new QButtonGroup(this);
    modeGroup_->setExclusive(true);
    const auto& modes = ConversionModes();
    for (std::size_t i = 0; i < modes.size(); ++i) {
        auto* button = new QRadioButton(QString::fromStdString(modes[i].caption()), this);
        button->setObjectName(QString::fromUtf8(modes[i].optionButton.data(),
                                                static_cast<int>(modes[i].optionButton.size())));
        button->setGeometry(
            TwipsRect(kModeButtonLeft, kModeButtonTops[i], kModeButtonWidth, kModeButtonHeight));
        look::UseWhiteText(button);
        modeGroup_->addButton(button);
        modeButtons_[i] = button;
    }
    // As the window is designed: ISO to DAX selected, its verb on the
    // action button (set in CreateControls).
    modeButtons_[0]->setChecked(true);
}

void frmMain::SetTabOrder() {
    std::vector<QWidget*> order{
        txtInput_,     cmdInput_,    txtOutput_, cmdOutput_, cboCompressionLevel_,
        cboNCOptions_, cmdCompress_, cmdAbout_,  cmdExit_,   chkNC_};
    for (std::string_view tag : kModeButtonTabOrder)
        for (std::size_t i = 0; i < modeButtons_.size(); ++i)
            if (ConversionModes()[i].tag == tag) order.push_back(modeButtons_[i]);
    order.push_back(chkKillInputFile_);
    order.push_back(chkBrowse2Output_);
    // The toolkit makes the exclusive group of mode buttons one stop, at the
    // selected button; the arrow keys move among them.
    for (std::size_t i = 1; i < order.size(); ++i) QWidget::setTabOrder(order[i - 1], order[i]);
}

void frmMain::ConnectHandlers() {
    connect(modeGroup_, &QButtonGroup::buttonToggled, this,
            [this](QAbstractButton* button, bool checked) {
                if (checked) optMode_Click(static_cast<QRadioButton*>(button));
            });
    connect(txtInput_, &QLineEdit::textChanged, this, &frmMain::txtInput_Change);
    connect(txtOutput_, &QLineEdit::textChanged, this, &frmMain::txtOutput_Change);
    connect(chkNC_, &QCheckBox::toggled, this, &frmMain::chkNC_Click);
    connect(cmdInput_, &QPushButton::clicked, this, &frmMain::cmdInput_Click);
    connect(cmdOutput_, &QPushButton::clicked, this, &frmMain::cmdOutput_Click);
    connect(cmdCompress_, &QPushButton::clicked, this, &frmMain::cmdCompress_Click);
    connect(cmdAbout_, &QPushButton::clicked, this, &frmMain::cmdAbout_Click);
    connect(cmdExit_, &QPushButton::clicked, this, &frmMain::cmdExit_Click);
}

void frmMain::Form_Load() {
    cboCompressionLevel_->setCurrentIndex(8);
    chkNC_->setChecked(false);
    cboNCOptions_->setCurrentIndex(0);
    cboNCOptions_->setEnabled(false);
    RecordSelectedMode(*this);
}

// ---- the window as the engine sees it

const ConversionMode* frmMain::SelectedMode() const {
    for (std::size_t i = 0; i < modeButtons_.size(); ++i)
        if (modeButtons_[i]->isChecked()) return &ConversionModes()[i];
    return nullptr;
}

int frmMain::CompressionLevelPosition() const {
    return cboCompressionLevel_->currentIndex();
}
bool frmMain::UseNC() const {
    return chkNC_->isChecked();
}
int frmMain::NCOptionsPosition() const {
    return cboNCOptions_->currentIndex();
}
bool frmMain::KillInputFile() const {
    return chkKillInputFile_->isChecked();
}
bool frmMain::Browse2Output() const {
    return chkBrowse2Output_->isChecked();
}

void frmMain::Hide() {
    // While the window is hidden, closing the About window must not end the
    // program as if its last window had been closed.
    if (isVisible()) {
        quitOnLastWindowClosedBeforeHide_ = QGuiApplication::quitOnLastWindowClosed();
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
    hide();
}

void frmMain::Show() {
    const bool wasHidden = !isVisible();
    show();
    if (wasHidden) QGuiApplication::setQuitOnLastWindowClosed(quitOnLastWindowClosedBeforeHide_);
}

// ---- state for the modules

void frmMain::SetInputText(const std::string& text) {
    txtInput_->setText(Shown(text));
}

void frmMain::SetOutputText(const std::string& text) {
    txtOutput_->setText(Shown(text));
}

void frmMain::SelectModeButton(std::string_view tag) {
    for (std::size_t i = 0; i < modeButtons_.size(); ++i)
        if (ConversionModes()[i].tag == tag) modeButtons_[i]->setChecked(true);
}

// ---- handlers

void frmMain::optMode_Click(QRadioButton* button) {
    const ConversionMode* clicked = ModeByOptionButton(button->objectName().toStdString());
    if (!clicked) return;
    if (optSelected_ != clicked->tag) ChangeMode(*this, std::string(clicked->tag), optSelected_);
    // The caption names the mode in force: after a refused switch that is
    // the previous mode, selected again.
    if (const ConversionMode* selected = SelectedMode())
        cmdCompress_->setText(
            QString::fromUtf8(selected->verb().data(), static_cast<int>(selected->verb().size())));
}

void frmMain::txtInput_Change(const QString& text) {
    TakeBoxText(text, InputFile_);
}

void frmMain::txtOutput_Change(const QString& text) {
    TakeBoxText(text, OutputFile_);
}

void frmMain::chkNC_Click(bool checked) {
    cboNCOptions_->setEnabled(checked);
}

void frmMain::cmdInput_Click() {
    const FileDialogResult chosen =
        dialogs_.ShowOpen({kDialogTitle, InputFile_, FilterOf(SelectedMode(), true)});
    if (chosen.outcome != FileDialogResult::Outcome::Chosen) return;
    UseChosenInput(chosen.fileName);
}

void frmMain::UseChosenInput(const std::string& path) {
    InputFile_ = path;
    try {
        const DerivedFileNames names = DeriveFileNames(InputFile_, SelectedMode());
        InputFile_ = names.InputFile;
        OutputFile_ = names.OutputFile;
        tmpFile_ = names.tmpFile;
    } catch (const std::exception& error) {
        services_.messages.MsgBox(error.what(), MsgBoxStyle::Critical);
        return;
    }
    SetInputText(InputFile_);
    SetOutputText(OutputFile_);
    BrowseFolder_ = FolderOf(path);
    services_.messages.MsgBox(BrowseFolder_, MsgBoxStyle::OkOnly);
}

void frmMain::cmdOutput_Click() {
    const FileDialogResult chosen =
        dialogs_.ShowSave({kDialogTitle, OutputFile_, FilterOf(SelectedMode(), false)});
    if (chosen.outcome != FileDialogResult::Outcome::Chosen) return;
    OutputFile_ = chosen.fileName;
    SetOutputText(OutputFile_);
    BrowseFolder_ = FolderOf(chosen.fileName);
}

void frmMain::cmdCompress_Click() {
    RunConversionJob(*this, services_);
}

void frmMain::cmdAbout_Click() {
    frmAbout::ShowAboutWindow();
}

void frmMain::cmdExit_Click() {
    if (endProgram_) endProgram_();
}

// ---- images given from outside the dialogs

void frmMain::OpenGivenFiles(const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    if (paths.size() > 1) {
        services_.messages.MsgBox(kOneImageAtATime, MsgBoxStyle::Critical);
        return;
    }
    const std::string refusal = GivenFileRefusal(services_.files, paths.front());
    if (!refusal.empty()) {
        services_.messages.MsgBox(refusal, MsgBoxStyle::Critical);
        return;
    }
    FollowGivenImage(paths.front());
    UseChosenInput(paths.front());
}

void frmMain::FollowGivenImage(const std::string& path) {
    const ConversionMode* selected = SelectedMode();
    std::string unreadable;
    const std::optional<ImageFormat> format = IdentifyImage(services_.files, path, &unreadable);
    // A file that cannot be read keeps the mode; the job says why it fails.
    if (!selected || !format) return;
    const ConversionMode& fitting = ModeStartingFrom(*format, *selected);
    if (&fitting == selected) return;
    // With no names entered, the switch asks nothing.
    InputFile_.clear();
    OutputFile_.clear();
    SetInputText({});
    SetOutputText({});
    SelectModeButton(fitting.tag);
}

void frmMain::dragEnterEvent(QDragEnterEvent* event) {
    // Anything may be dropped, so that what cannot be used is told so.
    AcceptWithoutMove(event);
}

void frmMain::dragMoveEvent(QDragMoveEvent* event) {
    AcceptWithoutMove(event);
}

void frmMain::dropEvent(QDropEvent* event) {
    if (AcceptWithoutMove(event)) Drop(*event->mimeData());
}

void frmMain::Drop(const QMimeData& dropped) {
    const std::optional<std::vector<std::string>> files = DroppedFiles(dropped);
    // Handled after the drop has ended, so that the program the files came
    // from is not kept waiting while a message is open.
    QTimer::singleShot(0, this, [this, files] {
        if (!files)
            services_.messages.MsgBox(kOnlyFilesDropped, MsgBoxStyle::Critical);
        else
            OpenGivenFiles(*files);
    });
}

bool frmMain::eventFilter(QObject* watched, QEvent* event) {
    if (watched != txtInput_ && watched != txtOutput_) return QWidget::eventFilter(watched, event);
    switch (event->type()) {
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop: {
            auto* drop = static_cast<QDropEvent*>(event);
            // Files go to the window; text is left to the box.
            if (!drop->mimeData()->hasUrls()) return false;
            if (AcceptWithoutMove(drop) && event->type() == QEvent::Drop) Drop(*drop->mimeData());
            return true;
        }
        default:
            return QWidget::eventFilter(watched, event);
    }
}

}  // namespace orvanel
