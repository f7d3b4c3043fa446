#pragma once

#include <QWidget>
#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "ConversionMode.h"
#include "FileDialogs.h"
#include "Ports.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QDragEnterEvent;
class QDragMoveEvent;
class QDropEvent;
class QLabel;
class QLineEdit;
class QMimeData;
class QPushButton;
class QRadioButton;

namespace orvanel {

// The main window: the twelve mode buttons, the input and output names, the
// level and the options, and the buttons that start a conversion, show the
// About window and end the program. It holds the state the conversion job
// and the modules ChangeOpt and ConvertExtensions share, and is what the
// engine sees as the main window.
class frmMain : public QWidget, public MainWindowPort {
  public:
    // The title bar's text: the application's name, its major and minor
    // version, and its author.
    static QString Caption();
    // The title of both file dialogs.
    static constexpr const char* kDialogTitle = "Select Input ISO";

    frmMain(Services& services, FileDialogs& dialogs, QWidget* parent = nullptr);
    ~frmMain() override;

    // What Exit does. By default the program's event loop ends at once,
    // which ends the program with every window it has open.
    void SetEndProgram(std::function<void()> endProgram) { endProgram_ = std::move(endProgram); }

    // The window as the engine sees it.
    std::string InputFile() const override { return InputFile_; }
    std::string OutputFile() const override { return OutputFile_; }
    std::string tmpFile() const override { return tmpFile_; }
    std::string BrowseFolder() const override { return BrowseFolder_; }
    const ConversionMode* SelectedMode() const override;
    int CompressionLevelPosition() const override;
    bool UseNC() const override;
    int NCOptionsPosition() const override;
    bool KillInputFile() const override;
    bool Browse2Output() const override;
    // Hidden while a converter runs; the program goes on meanwhile, also
    // when another of its windows is closed.
    void Hide() override;
    void Show() override;

    // The state the modules reach through the window. A name set here does
    // not change its text box; the text boxes copy their text into the
    // names at every change.
    void SetInputFile(const std::string& name) { InputFile_ = name; }
    void SetOutputFile(const std::string& name) { OutputFile_ = name; }
    void SettmpFile(const std::string& name) { tmpFile_ = name; }
    void SetInputText(const std::string& text);
    void SetOutputText(const std::string& text);
    // The Tag of the recorded mode; only RecordSelectedMode writes it.
    const std::string& optSelected() const { return optSelected_; }
    void SetoptSelected(const std::string& tag) { optSelected_ = tag; }
    // Selects the mode button with the Tag, which runs its click handler;
    // does nothing when no button carries the Tag.
    void SelectModeButton(std::string_view tag);
    MessageBoxes& Messages() { return services_.messages; }

    // Images given from outside the dialogs (the command line, a drop): one
    // existing file selects the conversion that starts from its format (by
    // its first bytes) without asking, then fills the names exactly as
    // choosing it in the input dialog does; several names, or one that is no
    // regular file, are refused with a short message and change nothing.
    void OpenGivenFiles(const std::vector<std::string>& paths);

  protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void CreateControls();
    void CreateModeButtons();
    void SetTabOrder();
    void ConnectHandlers();
    void Form_Load();

    void optMode_Click(QRadioButton* button);
    void txtInput_Change(const QString& text);
    void txtOutput_Change(const QString& text);
    void chkNC_Click(bool checked);
    void cmdInput_Click();
    // The input dialog's work once a file was chosen: the names derived, the
    // boxes filled, the folder kept and shown.
    void UseChosenInput(const std::string& path);
    // Selects the mode that starts from the given image's format, without
    // the question: the image replaces the names anyway.
    void FollowGivenImage(const std::string& path);
    // What a drop carries, taken from the drop and handled once it is over.
    void Drop(const QMimeData& dropped);
    void cmdOutput_Click();
    void cmdCompress_Click();
    void cmdAbout_Click();
    void cmdExit_Click();

    Services& services_;
    FileDialogs& dialogs_;
    std::function<void()> endProgram_;

    std::string InputFile_;
    std::string OutputFile_;
    std::string tmpFile_;
    std::string optSelected_;
    std::string BrowseFolder_;
    bool quitOnLastWindowClosedBeforeHide_ = true;

    std::array<QRadioButton*, 12> modeButtons_{};  // in Tag order
    QButtonGroup* modeGroup_ = nullptr;
    QLabel* Label2_ = nullptr;
    QLineEdit* txtInput_ = nullptr;
    QPushButton* cmdInput_ = nullptr;
    QLabel* Label3_ = nullptr;
    QLineEdit* txtOutput_ = nullptr;
    QPushButton* cmdOutput_ = nullptr;
    QCheckBox* chkKillInputFile_ = nullptr;
    QCheckBox* chkBrowse2Output_ = nullptr;
    QLabel* Label1_ = nullptr;
    QComboBox* cboCompressionLevel_ = nullptr;
    QCheckBox* chkNC_ = nullptr;
    QComboBox* cboNCOptions_ = nullptr;
    QPushButton* cmdExit_ = nullptr;
    QPushButton* cmdAbout_ = nullptr;
    QPushButton* cmdCompress_ = nullptr;
};

}  // namespace orvanel
