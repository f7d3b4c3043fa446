#pragma once

// The program's command line: an optional image, --help, --version and --.
// It is read before any window or display is needed, as the bytes the
// system gave, so that every existing file name is found, also one that is
// not valid UTF-8.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace orvanel {

// What the command line asks for.
struct StartRequest {
    enum class Action { OpenWindow, ShowHelp, ShowVersion, Refuse };
    Action action = Action::OpenWindow;
    // The images named, made absolute, byte for byte as given.
    std::vector<std::string> files;
    // For Refuse: the option that is not known.
    std::string unknownOption;
};

// Reads the arguments that follow the program's name. Before "--", "--help"
// and "--version" are the two options and every other word that starts with
// "-" is refused; every other word, and every word after "--", names an
// image. A relative name is taken in currentFolder.
StartRequest ReadCommandLine(const std::vector<std::string>& arguments,
                             const std::string& currentFolder);

// The same for main()'s arguments, in the current folder.
StartRequest ReadCommandLine(int argc, char** argv);

// What --help prints.
std::string UsageText();
// What --version prints: "orvanel (Orvanel) 1.4.0" and a line end.
std::string VersionText();

// Answers a request that needs no window: prints the usage or the version
// to `out` (status 0, or 1 with the reason on `err` when it could not be
// written), or the refusal to `err` (status 2). nullopt when the window is
// to open.
std::optional<int> AnswerWithoutWindow(const StartRequest& request, std::FILE* out, std::FILE* err);

}  // namespace orvanel
