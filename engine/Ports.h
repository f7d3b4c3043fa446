#pragma once

// What the engine needs from the main window and from the operating system.
// The window and platform/ implement these; tests hand in fakes.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace orvanel::codec {
class Source;
}

namespace orvanel {

struct ConversionMode;

// Message-box styles and answers, with the platform's numbers.
namespace MsgBoxStyle {
constexpr int OkOnly = 0;
constexpr int Critical = 16;          // stop icon, OK
constexpr int QuestionYesNo = 36;     // question icon, Yes and No, Yes the default
constexpr int ExclamationYesNo = 52;  // exclamation icon, Yes and No, Yes the default
constexpr int Information = 64;       // information icon, OK
}  // namespace MsgBoxStyle
namespace MsgBoxAnswer {
constexpr int Ok = 1;
constexpr int Yes = 6;
constexpr int No = 7;
}  // namespace MsgBoxAnswer

// Modal message boxes titled with the application title. The text may hold
// carriage-return pairs (kParagraphBreak), shown as a line break and an
// empty line.
class MessageBoxes {
  public:
    virtual ~MessageBoxes() = default;
    // Shows the box and returns the answer (MsgBoxAnswer).
    virtual int MsgBox(const std::string& prompt, int style) = 0;
};

// The state of the main window the engine reads, and its hide and show.
class MainWindowPort {
  public:
    virtual ~MainWindowPort() = default;
    virtual std::string InputFile() const = 0;
    virtual std::string OutputFile() const = 0;
    virtual std::string tmpFile() const = 0;
    virtual std::string BrowseFolder() const = 0;
    // The mode whose option button is selected; nullptr when none is.
    virtual const ConversionMode* SelectedMode() const = 0;
    // Position of the level list, 0 ("1 - ...") to 8 ("9 - ..."); -1 when none.
    virtual int CompressionLevelPosition() const = 0;
    virtual bool UseNC() const = 0;
    // Position of the NC options list, in the order of NCChoices().
    virtual int NCOptionsPosition() const = 0;
    virtual bool KillInputFile() const = 0;
    virtual bool Browse2Output() const = 0;
    virtual void Hide() = 0;
    virtual void Show() = 0;
};

// What tells one file from another and shows that it was written: taken
// before a converter runs and compared afterwards.
struct FileIdentity {
    enum class Kind {
        Absent,   // nothing under the name
        Regular,  // a regular file (after following links)
        Other,    // a folder, device, FIFO, socket, broken link, or unreadable
    };
    Kind kind = Kind::Absent;
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    std::uint64_t size = 0;
    std::int64_t modifiedSeconds = 0;
    std::int64_t modifiedNanoseconds = 0;
    // The last change of the file's data or of its entry: unlike the
    // modification time, it cannot be set back, so a file rewritten in
    // place with its old modification time put back still shows.
    std::int64_t changedSeconds = 0;
    std::int64_t changedNanoseconds = 0;

    // Whether both name the same file (which may have changed since).
    bool SameFileAs(const FileIdentity& other) const {
        return kind == Kind::Regular && other.kind == Kind::Regular && device == other.device &&
               inode == other.inode;
    }
    bool operator==(const FileIdentity& other) const {
        return kind == other.kind && device == other.device && inode == other.inode &&
               size == other.size && modifiedSeconds == other.modifiedSeconds &&
               modifiedNanoseconds == other.modifiedNanoseconds &&
               changedSeconds == other.changedSeconds &&
               changedNanoseconds == other.changedNanoseconds;
    }
    bool operator!=(const FileIdentity& other) const { return !(*this == other); }
};

// Existence tests, identities, reading and deletion. Every function that can
// fail returns an empty string on success and the reason otherwise.
class FileSystemObject {
  public:
    virtual ~FileSystemObject() = default;
    // True for an existing regular file (after following links), false for a
    // folder, anything else or nothing.
    virtual bool FileExists(const std::string& path) const = 0;
    // True when anything at all exists under the name.
    virtual bool PathExists(const std::string& path) const = 0;
    // True when both names lead to the same existing file, or to the same
    // name in the same folder (however each is spelled: "a/./b", "a//b" and
    // "a/x/../b" all name "a/b" when a/x is a folder), whether or not a file
    // is there yet.
    virtual bool SameFile(const std::string& a, const std::string& b) const = 0;
    // An empty string when the file system can take the name; otherwise
    // why not (a name too long for it).
    virtual std::string CheckName(const std::string& path) const = 0;
    // Creates an empty file under a name that is free; fails when anything
    // exists there already. Used to claim a temporary name.
    virtual std::string CreateNewFile(const std::string& path) = 0;
    // Deletes a file; with force false a file without write permission stays.
    virtual std::string DeleteFile(const std::string& path, bool force) = 0;
    // Plain delete of a file, whatever its permissions.
    virtual std::string Kill(const std::string& path) = 0;
    // The identity of what is under the name now (links followed).
    virtual FileIdentity Identify(const std::string& path) const = 0;
    // What is under a name that holds no regular file, as the rest of a
    // sentence that begins with the name: "is a folder, not a file", "is a
    // device or a pipe, not a file", "is a link that leads nowhere", "does
    // not exist", or "cannot be examined: " and the reason. Empty for a
    // regular file (after following links).
    virtual std::string WhyNotAFile(const std::string& path) const = 0;
    // Opens a regular file for reading; nullptr with the reason in *error
    // for anything else. The source may be read from any one thread.
    virtual std::unique_ptr<codec::Source> OpenForReading(const std::string& path,
                                                          std::string* error) = 0;
};

// A program and the exact argument list it gets, and the command line text
// those make when written out.
struct CommandLine {
    std::string program;
    std::vector<std::string> arguments;
    std::string text;
};

enum class WindowState { Hidden, NormalFocus };

using ProcessHandle = std::uintptr_t;

namespace ProcessAccess {
constexpr std::uint32_t QueryInformation = 0x400;
}
constexpr std::uint32_t kStillActive = 259;

// How a process ended, once it has.
struct ProcessEnd {
    bool crashed = false;  // ended by a signal rather than by exiting
    int signal = 0;        // the signal, when crashed and known
    // The first line it printed with anything in it, and its last such
    // lines (at most kLastLines, oldest first) leaving out progress lines:
    // what it said last, not how far it had got.
    std::string firstLine;
    std::vector<std::string> lastLines;
    bool cancelled = false;  // the user asked it to stop before it ended
};
constexpr std::size_t kLastLines = 5;

// Why a program could not be started.
struct StartError {
    enum class Kind {
        Other,          // see reason
        Missing,        // nothing under its name
        Folder,         // a folder under its name
        NotExecutable,  // a file without the permission to run
        NotAProgram,    // a file that the system cannot run
    };
    Kind kind = Kind::Other;
    std::string reason;  // the system's words
};

// Starting processes and watching them, over a table of the processes this
// program started.
class ProcessPlatform {
  public:
    virtual ~ProcessPlatform() = default;
    // Starts the program with exactly the given arguments, never through a
    // shell. Returns the process id, or 0 with the reason in *error.
    virtual std::uint32_t StartProcess(const CommandLine& command, WindowState state,
                                       StartError* error) = 0;
    // A handle for a started process, for the access asked for (queries,
    // ProcessAccess::QueryInformation); 0 when the id is not one of ours or
    // that access is not asked for.
    virtual ProcessHandle OpenProcess(std::uint32_t desiredAccess, std::uint32_t processId) = 0;
    // Stores the exit status, kStillActive while the process runs. Returns
    // false for an unknown handle and leaves *exitCode alone then.
    virtual bool GetExitCodeProcess(ProcessHandle handle, std::uint32_t* exitCode) = 0;
    // Details of an ended process.
    virtual ProcessEnd EndOfProcess(ProcessHandle handle) = 0;
    virtual void CloseHandle(ProcessHandle handle) = 0;
    // Processes the pending events of the program. When none are pending and
    // maxWaitMs is not 0, waits for the next event (a started process ending
    // is one) for at most maxWaitMs milliseconds, or without limit for -1.
    virtual void DoEvents(int maxWaitMs) = 0;
};

// The time of day in seconds since midnight, with fractions, 0 <= t < 86400.
class Clock {
  public:
    virtual ~Clock() = default;
    virtual double SecondsSinceMidnight() = 0;
};

// The desktop's file manager.
class FileManager {
  public:
    virtual ~FileManager() = default;
    // Why the file manager did not open a folder.
    using FailureReport = std::function<void(const std::string& reason)>;
    // Asks the file manager to open the folder (the home folder when empty)
    // without waiting for its answer. Returns the reason at once when it
    // cannot be asked, otherwise an empty string; when it answers later that
    // it failed, `failed` is called from the event loop with the reason.
    virtual std::string OpenFolder(const std::string& folder, FailureReport failed) = 0;
};

// Shows that a finished conversion is being read back and checked, and how
// far it got. Called from the event thread only.
class VerificationDisplay {
  public:
    virtual ~VerificationDisplay() = default;
    // The pass starts; `text` says what is checked against what.
    virtual void Begin(const std::string& text) = 0;
    // `done` of `total` plain bytes checked so far (total 0: not known).
    virtual void Progress(std::uint64_t done, std::uint64_t total) = 0;
    // The pass is over.
    virtual void End() = 0;
    // Whether the person asked to stop the pass since it began (Cancel, or
    // closing the display).
    virtual bool StopAsked() const = 0;
};

// Everything the engine reaches outside itself, handed in by the caller.
struct Services {
    MessageBoxes& messages;
    FileSystemObject& files;
    ProcessPlatform& processes;
    Clock& clock;
    FileManager& fileManager;
    std::string applicationFolder;  // folder of the running program, no trailing separator
    // Where the verification pass shows itself; without one it runs unseen.
    VerificationDisplay* verification = nullptr;
};

}  // namespace orvanel
