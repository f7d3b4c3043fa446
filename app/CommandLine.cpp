/*
 * Turns the program's arguments into a StartRequest and answers, on the streams the caller passes,
 * the requests that need no window. The argc/argv overload drops the program's name, looks up the
 * current folder and hands both to the other overload, which picks the action and collects the
 * image names. AnswerWithoutWindow then takes that request and gives back an exit status, or
 * nullopt when the window is to open. Nothing is remembered between calls.
 */
#include "CommandLine.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>

#include "AppInfo.h"
#include "FileNames.h"

namespace orvanel {
namespace {

constexpr const char* kProgramName = "orvanel";

// A name in the current folder as an absolute one, its leading "./" left out.
std::string Absolute(std::string name, const std::string& currentFolder) {
    // front() needs a name that is not empty; ReadCommandLine skips empty arguments before
    // calling.
    if (name.front() == kPathSeparator || currentFolder.empty()) return name;
    while (name.size() > 2 && name.compare(0, 2, "./") == 0) name.erase(0, 2);
    // In the root folder "/", "./a.iso" becomes "/a.iso" rather than "//a.iso".
    if (currentFolder.back() == kPathSeparator) return currentFolder + name;
    return currentFolder + kPathSeparator + name;
}

}  // namespace

StartRequest ReadCommandLine(const std::vector<std::string>& arguments,
                             const std::string& currentFolder) {
    StartRequest request;
    bool options = true;
    for (const std::string& argument : arguments) {
        // Only the first "--" is consumed: with options then off, a second one is taken as an
        // image name.
        if (options && argument == "--") {
            options = false;
        } else if (options && argument == "--help") {
            // Returning here drops the images collected so far, and the first deciding word wins:
            // "--help --bad" shows the help, "--bad --help" is refused.
            return {StartRequest::Action::ShowHelp, {}, {}};
        } else if (options && argument == "--version") {
            return {StartRequest::Action::ShowVersion, {}, {}};
        } else if (options && !argument.empty() && argument.front() == '-') {
            return {StartRequest::Action::Refuse, {}, argument};
        } else if (!argument.empty()) {
            request.files.push_back(Absolute(argument, currentFolder));
        }
    }
    return request;
}

StartRequest ReadCommandLine(int argc, char** argv) {
    // With argc 0 there is no program name to skip, and the range stays empty instead of starting
    // past its end.
    std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Without a current folder (it was removed) relative names stay as given.
    char folder[PATH_MAX];
    const std::string currentFolder = ::getcwd(folder, sizeof folder) ? folder : "";
    return ReadCommandLine(arguments, currentFolder);
}

std::string UsageText() {
    return "Usage: orvanel [--] [IMAGE]\n"
           "  or:  orvanel --help | --version\n"
           "\n"
           "Opens the Orvanel window, which converts disc images between ISO, CSO, DAX\n"
           "and JSO. An IMAGE given is taken as the input, as if chosen in the input\n"
           "dialog: the conversion that starts from its format is selected, and the\n"
           "output name is proposed beside it.\n"
           "\n"
           "  --help     show this help and exit\n"
           "  --version  show the version and exit\n"
           "  --         end of the options: a name after it is an image, also one\n"
           "             that starts with \"-\"\n";
}

std::string VersionText() {
    return std::string(kProgramName) + " (" + kApplicationTitle + ") " +
           std::to_string(kVersionMajor) + "." + std::to_string(kVersionMinor) + "." +
           std::to_string(kVersionRevision) + "\n";
}

namespace {

// Prints the text to `out`; a failure, said on `err`, when it did not get
// there (a full disk, a closed pipe).
int Print(const std::string& text, std::FILE* out, std::FILE* err) {
    // fputs may only fill the stream's buffer, so a full disk can show up first at the flush.
    if (std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0 && !std::ferror(out)) return 0;
    // Saved at once, since the fprintf below may change errno.
    const int why = errno;
    std::fprintf(err, "%s: cannot write to standard output: %s\n", kProgramName,
                 std::strerror(why));
    return 1;
}

}  // namespace

std::optional<int> AnswerWithoutWindow(const StartRequest& request, std::FILE* out,
                                       std::FILE* err) {
    switch (request.action) {
        case StartRequest::Action::OpenWindow:
            return std::nullopt;
        case StartRequest::Action::ShowHelp:
            return Print(UsageText(), out, err);
        case StartRequest::Action::ShowVersion:
            return Print(VersionText(), out, err);
        case StartRequest::Action::Refuse:
            std::fprintf(err,
                         "%s: unknown option \"%s\"\nTry \"%s --help\" for more information.\n",
                         kProgramName, request.unknownOption.c_str(), kProgramName);
            return 2;
    }
    return 2;
}

}  // namespace orvanel
