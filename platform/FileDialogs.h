#pragma once

// The open and save dialogs the main window uses to pick images. The window
// reaches them through this interface so that tests can answer them.

#include <string>

namespace orvanel {

// How a file dialog is opened.
struct FileDialogRequest {
    std::string title;
    std::string fileName;  // the name it starts with; empty for none
    std::string filter;    // "description|pattern", as the format table holds it
};

// How a file dialog was closed. A cancel is its own outcome and never looks
// like a choice of the start name.
struct FileDialogResult {
    enum class Outcome { Chosen, Cancelled };
    Outcome outcome = Outcome::Cancelled;
    std::string fileName;  // full path of the chosen file; empty on a cancel
};

class FileDialogs {
  public:
    virtual ~FileDialogs() = default;
    // A dialog for an existing file to read.
    virtual FileDialogResult ShowOpen(const FileDialogRequest& request) = 0;
    // A dialog for the name of a file to write; asks nothing about a file
    // that exists already (the conversion job does).
    virtual FileDialogResult ShowSave(const FileDialogRequest& request) = 0;
};

}  // namespace orvanel
