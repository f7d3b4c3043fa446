#pragma once

// Module ChangeOpt: changing the conversion mode on the main window.

#include <string>

namespace orvanel {

class frmMain;

// The question asked before a change of mode discards the names entered.
inline constexpr const char* kResetQuestion =
    "Doing this will reset all file names and attributes. Proceed?";

// Carries out a change from the recorded mode (previousTag) to the clicked
// one (newTag). Without names entered it only records the new mode; with a
// name entered it asks first: Yes empties both names and both text boxes,
// anything else selects the previous mode again. Ends by recording the mode
// then selected.
void ChangeMode(frmMain& window, const std::string& newTag, const std::string& previousTag);

// Stores the Tag of the selected mode button in optSelected; with no button
// selected, optSelected keeps its value.
void RecordSelectedMode(frmMain& window);

}  // namespace orvanel
