#pragma once

#include <QDialog>

class QLabel;
class QPushButton;

namespace orvanel {

// The About window: the application's title and version beside its icon.
// There is at most one; it is shown modeless and without an owner, so the
// main window stays usable beside it, and closing it unloads it.
class frmAbout : public QDialog {
  public:
    // Shows the About window, loading it first when it is not loaded. A
    // window that is open already is brought forward; no second one appears.
    static frmAbout* ShowAboutWindow();
    // The loaded About window, or nullptr.
    static frmAbout* LoadedWindow();

  private:
    frmAbout();
    void CreateControls();
    void Form_Load();

    QLabel* Image1_;
    QLabel* lblTitle_;
    QLabel* lblVersion_;
    QLabel* Label1_;
    QLabel* Label3_;
    QLabel* lblDescription_;
    QWidget* Line1_;
    QLabel* Label2_;
    QPushButton* cmdOK_;
};

}  // namespace orvanel
