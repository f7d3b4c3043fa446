#include "ChangeOpt.h"

#include "frmMain.h"

namespace orvanel {

void ChangeMode(frmMain& window, const std::string& newTag, const std::string& previousTag) {
    if (window.InputFile().empty() && window.OutputFile().empty()) {
        RecordSelectedMode(window);
        return;
    }
    const int answer = window.Messages().MsgBox(kResetQuestion, MsgBoxStyle::QuestionYesNo);
    if (answer == MsgBoxAnswer::Yes) {
        window.SelectModeButton(newTag);
        window.SetInputFile({});
        window.SetOutputFile({});
        window.SetInputText({});
        window.SetOutputText({});
    } else {
        // Selecting the previous button runs its own mode-switch handler,
        // which finds it recorded and asks nothing.
        window.SelectModeButton(previousTag);
    }
    RecordSelectedMode(window);
}

void RecordSelectedMode(frmMain& window) {
    if (const ConversionMode* mode = window.SelectedMode())
        window.SetoptSelected(std::string(mode->tag));
}

}  // namespace orvanel
