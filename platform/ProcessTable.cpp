#include "ProcessTable.h"

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "OutputLines.h"
#include "orvanel/environment.h"

namespace orvanel {
namespace {

// What a process may print is read at most this fast: this much in each
// slice of time. A converter prints a progress line ten times a second; one
// that prints without pause is held to this pace by the full pipe.
constexpr qsizetype kReadBytesPerSlice = 1 << 20;
constexpr int kReadSliceMs = 20;
// The pipe's size: the more each read takes, the fewer reads there are.
constexpr int kPipeBytes = 1 << 20;
// What is read after the process has ended, at most (another process it
// started may still hold the pipe open and go on writing).
constexpr qsizetype kDrainBytes = 4 * kPipeBytes;
// How long one line kept for a message may be.
constexpr qsizetype kMessageLineBytes = 500;

// A program to start as the bytes the system will get: its path, its argv
// (the path first) and its environment, made ready before the start, so
// that the child only calls execve. The process object would pass names
// through QString, which loses bytes that are not UTF-8.
class ExactExec {
  public:
    ExactExec(std::string path, const std::vector<std::string>& arguments, bool progress)
        : path_(std::move(path)) {
        arguments_.push_back(path_);
        arguments_.insert(arguments_.end(), arguments.begin(), arguments.end());
        // A console window asks the converter for its progress line.
        const std::string setting = std::string(kProgressVariable) + "=";
        for (char** variable = environ; *variable; ++variable)
            if (!progress || std::strncmp(*variable, setting.c_str(), setting.size()) != 0)
                environment_.emplace_back(*variable);
        if (progress) environment_.push_back(setting + "1");
        argv_ = Pointers(arguments_);
        envp_ = Pointers(environment_);
    }

    // Replaces the calling process; when that fails, writes the error to
    // `report` and ends the process. Safe between fork and exec. The
    // process object may start the child with vfork, so that it runs in
    // this program's memory until it execs: it writes only to error_,
    // which is the parent's to read anyway, and to nothing on its stack
    // (a sanitizer would mark that stack for good).
    [[noreturn]] void Run(int report) {
        ::execve(path_.c_str(), argv_.data(), envp_.data());
        error_ = errno;
        (void)::write(report, &error_, sizeof error_);
        ::_exit(127);
    }

  private:
    static std::vector<char*> Pointers(std::vector<std::string>& strings) {
        std::vector<char*> pointers;
        for (std::string& string : strings) pointers.push_back(string.data());
        pointers.push_back(nullptr);
        return pointers;
    }

    std::string path_;
    std::vector<std::string> arguments_, environment_;
    std::vector<char*> argv_, envp_;
    int error_ = 0;
};

// The file a bare program name runs: the first executable file of that name
// in the folders of the PATH; empty when there is none (the current folder
// is never searched).
std::string OnPath(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string folders = path ? path : "";
    for (std::size_t begin = 0; begin <= folders.size();) {
        std::size_t end = folders.find(':', begin);
        if (end == std::string::npos) end = folders.size();
        const std::string folder = folders.substr(begin, end - begin);
        begin = end + 1;
        if (folder.empty()) continue;
        const std::string candidate = folder + "/" + name;
        struct stat info {};
        if (::stat(candidate.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
            ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    return {};
}

// Runs in the child between fork and exec, so only system calls.
void PrepareChild(pid_t parent, int output) {
    // The child ends when the program ends, whatever ended it (the signal
    // comes when the thread that started it ends: the event thread, which
    // lasts as long as the program). SIGTERM, not SIGKILL: a converter then
    // removes a partial file of its own; one that ignores SIGTERM runs on,
    // since nobody is left to kill it.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
    // The program may have ended before that: then nobody is waiting.
    if (::getppid() != parent) ::_exit(127);
    for (const int fd : {STDOUT_FILENO, STDERR_FILENO}) {
        if (output == fd)
            ::fcntl(fd, F_SETFD, 0);
        else
            ::dup2(output, fd);
    }
}

// Why the program cannot be started, when that can be told beforehand.
std::optional<StartError> Unstartable(const std::string& program) {
    struct stat info {};
    if (::stat(program.c_str(), &info) != 0) {
        const int error = errno;
        const bool missing = error == ENOENT || error == ENOTDIR;
        return StartError{missing ? StartError::Kind::Missing : StartError::Kind::Other,
                          std::strerror(error)};
    }
    if (S_ISDIR(info.st_mode)) return StartError{StartError::Kind::Folder, std::strerror(EISDIR)};
    if (S_ISREG(info.st_mode) && ::access(program.c_str(), X_OK) != 0)
        return StartError{StartError::Kind::NotExecutable, std::strerror(errno)};
    return std::nullopt;
}

// Why the system did not run the program.
StartError ExecFailure(int error) {
    return {error == ENOEXEC ? StartError::Kind::NotAProgram : StartError::Kind::Other,
            std::strerror(error)};
}

// Reads the error a child reports when its exec failed; 0 when it ran.
int ReportedExecError(int report) {
    int error = 0;
    ssize_t got = 0;
    do {
        got = ::read(report, &error, sizeof error);
    } while (got < 0 && errno == EINTR);
    return got == static_cast<ssize_t>(sizeof error) ? error : 0;
}

std::string Trimmed(const QByteArray& line) {
    return line.trimmed().toStdString();
}

}  // namespace

struct ProcessTable::Entry {
    ~Entry() {
        readable.reset();
        if (output >= 0) ::close(output);
    }

    std::unique_ptr<QProcess> process;
    std::unique_ptr<ProcessConsole> console;
    // The read end of the pipe that carries what the process prints.
    int output = -1;
    std::unique_ptr<QSocketNotifier> readable;
    QElapsedTimer slice;
    qsizetype readInSlice = 0;
    QTimer resume;  // reading goes on after the slice's share was read
    OutputLines lines{16, kMessageLineBytes};
    std::deque<std::string> lastLines;
    QTimer killTimer;
    bool ended = false;
    // Records only that a stop was asked for; OnFinished decides whether the process counts as
    // cancelled.
    bool cancelRequested = false;
    std::uint32_t exitCode = kStillActive;
    ProcessEnd end;
    int openHandles = 0;
};

ProcessTable::ProcessTable(ConsoleFactory consoleFactory, QObject* parent)
    : QObject(parent), consoleFactory_(std::move(consoleFactory)), readBuffer_(kPipeBytes, 0) {}

ProcessTable::~ProcessTable() {
    // A process still running is not waited for here; it gets SIGTERM when
    // the program has ended.
    for (auto& [id, entry] : entries_) {
        // Cuts the signals first, since their handlers would reach into a table that is going
        // away.
        entry->process->disconnect();
        entry->console.reset();
        // Destroying a QProcess kills a process that still runs, so the object is deliberately let
        // go instead.
        if (!entry->ended) (void)entry->process.release();
    }
}

std::uint32_t ProcessTable::StartProcess(const CommandLine& command, WindowState state,
                                         StartError* error) {
    const auto fail = [error](StartError why) {
        if (error) *error = std::move(why);
        return 0u;
    };
    if (ending_) return fail({StartError::Kind::Other, "the program is ending"});
    const bool bare = command.program.find('/') == std::string::npos;
    const std::string program = bare ? OnPath(command.program) : command.program;
    if (program.empty()) return fail({StartError::Kind::Missing, std::strerror(ENOENT)});
    if (std::optional<StartError> why = Unstartable(program)) return fail(*why);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return fail({StartError::Kind::Other, std::strerror(errno)});
    // Where the child says why its exec failed; closed by a successful one.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        const int why = errno;
        ::close(pipeEnds[0]);
        ::close(pipeEnds[1]);
        return fail({StartError::Kind::Other, std::strerror(why)});
    }
    // Only this side waits for nothing; the child writes as usual.
    ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    (void)::fcntl(pipeEnds[0], F_SETPIPE_SZ, kPipeBytes);

    auto entry = std::make_unique<Entry>();
    entry->output = pipeEnds[0];
    entry->process = std::make_unique<QProcess>();
    QProcess& process = *entry->process;
    // The process object forks and sets up standard input; the child then
    // runs the program itself, with the exact bytes, and never comes back
    // to the process object's own exec.
    ExactExec exec(program, command.arguments, state == WindowState::NormalFocus);
    process.setProgram(QFile::decodeName(QByteArray::fromStdString(program)));
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    const pid_t parent = ::getpid();
    const int childOutput = pipeEnds[1];
    const int childReport = report[1];
    process.setChildProcessModifier([parent, childOutput, childReport, &exec] {
        PrepareChild(parent, childOutput);
        exec.Run(childReport);
    });
    process.start(QIODevice::ReadOnly);
    const bool started = process.waitForStarted(-1);
    process.setChildProcessModifier({});  // it refers to this call's exec
    ::close(pipeEnds[1]);
    ::close(report[1]);
    const int execError = started ? ReportedExecError(report[0]) : 0;
    ::close(report[0]);
    if (!started) return fail({StartError::Kind::Other, process.errorString().toStdString()});
    if (execError != 0) {
        process.waitForFinished(-1);
        return fail(ExecFailure(execError));
    }

    const auto processId = static_cast<std::uint32_t>(process.processId());
    connect(&process, &QProcess::finished, this,
            [this, processId](int code, QProcess::ExitStatus status) {
                OnFinished(processId, code, status);
            });
    entry->readable = std::make_unique<QSocketNotifier>(entry->output, QSocketNotifier::Read);
    connect(entry->readable.get(), &QSocketNotifier::activated, this,
            [this, processId] { OnReadable(processId); });
    entry->resume.setSingleShot(true);
    connect(&entry->resume, &QTimer::timeout, this, [this, processId] {
        auto found = entries_.find(processId);
        if (found != entries_.end() && found->second->readable)
            found->second->readable->setEnabled(true);
    });
    entry->killTimer.setSingleShot(true);
    connect(&entry->killTimer, &QTimer::timeout, this, [this, processId] { Kill(processId); });
    Entry& added = *entry;
    entries_[processId] = std::move(entry);
    if (state == WindowState::NormalFocus && consoleFactory_)
        added.console = consoleFactory_(command, [this, processId] { Cancel(processId); });
    return processId;
}

void ProcessTable::EndAll() {
    // Set first, so that StartProcess refuses new processes from here on.
    ending_ = true;
    for (const auto& [processId, entry] : entries_) Cancel(processId);
}

void ProcessTable::Cancel(std::uint32_t processId) {
    auto found = entries_.find(processId);
    if (found == entries_.end()) return;
    Entry& entry = *found->second;
    if (entry.ended || entry.cancelRequested || entry.process->state() == QProcess::NotRunning)
        return;
    entry.cancelRequested = true;
    entry.process->terminate();
    // A stopped process could not act on the request (and remove what it
    // was writing) until it goes on.
    ::kill(static_cast<pid_t>(processId), SIGCONT);
    if (entry.console) entry.console->Stopping(killGraceMs_);
    entry.killTimer.start(killGraceMs_);
}

void ProcessTable::Kill(std::uint32_t processId) {
    auto found = entries_.find(processId);
    if (found == entries_.end() || found->second->ended) return;
    Entry& entry = *found->second;
    if (entry.console) entry.console->Killing();
    // SIGKILL ends a stopped process too.
    entry.process->kill();
}

void ProcessTable::OnReadable(std::uint32_t processId) {
    auto found = entries_.find(processId);
    if (found == entries_.end()) return;
    Entry& entry = *found->second;
    if (!entry.slice.isValid() || entry.slice.elapsed() >= kReadSliceMs) {
        entry.slice.start();
        entry.readInSlice = 0;
    }
    const qsizetype room = std::min(kReadBytesPerSlice - entry.readInSlice, readBuffer_.size());
    const ssize_t got = ::read(entry.output, readBuffer_.data(), static_cast<std::size_t>(room));
    if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR)) {
        // Nobody writes to the pipe any more.
        entry.readable->setEnabled(false);
        return;
    }
    if (got < 0) return;
    entry.readInSlice += got;
    Deliver(entry, readBuffer_.constData(), got);
    if (entry.readInSlice < kReadBytesPerSlice) return;
    // This slice's share is read: the rest waits in the pipe (and the
    // process waits for room in it) until the next slice.
    entry.readable->setEnabled(false);
    entry.resume.start(static_cast<int>(std::max<qint64>(1, kReadSliceMs - entry.slice.elapsed())));
}

void ProcessTable::Deliver(Entry& entry, const char* data, qsizetype size) {
    entry.lines.Feed(data, size);
    const QByteArray ended = entry.lines.TakeEnded();
    for (qsizetype at = 0; at < ended.size();) {
        const qsizetype feed = ended.indexOf('\n', at);
        const QByteArray line = ended.mid(at, feed - at).trimmed();
        at = feed + 1;
        if (line.isEmpty() || IsProgressLine(line)) continue;
        entry.lastLines.push_back(line.toStdString());
        if (entry.lastLines.size() > kLastLines) entry.lastLines.pop_front();
    }
    if (entry.console) entry.console->AppendOutput(QByteArray::fromRawData(data, size));
}

void ProcessTable::OnFinished(std::uint32_t processId, int exitCode, QProcess::ExitStatus status) {
    auto found = entries_.find(processId);
    if (found == entries_.end()) return;
    Entry& entry = *found->second;
    // What is still in the pipe comes before the end.
    for (qsizetype drained = 0; drained < kDrainBytes;) {
        const ssize_t got =
            ::read(entry.output, readBuffer_.data(), static_cast<std::size_t>(readBuffer_.size()));
        if (got <= 0) break;
        Deliver(entry, readBuffer_.constData(), got);
        drained += got;
    }
    entry.readable.reset();
    entry.resume.stop();
    entry.killTimer.stop();

    entry.ended = true;
    entry.end.crashed = status == QProcess::CrashExit;
    // On a crash the process object reports the signal as its exit code.
    entry.end.signal = entry.end.crashed ? exitCode : 0;
    entry.exitCode = entry.end.crashed ? 128u + static_cast<std::uint32_t>(exitCode)
                                       : static_cast<std::uint32_t>(exitCode);
    const QByteArray& current = entry.lines.Current();
    entry.end.firstLine = Trimmed(entry.lines.First().isEmpty() ? current : entry.lines.First());
    entry.end.lastLines.assign(entry.lastLines.begin(), entry.lastLines.end());
    if (!current.trimmed().isEmpty() && !IsProgressLine(current.trimmed()))
        entry.end.lastLines.push_back(Trimmed(current));
    if (entry.end.lastLines.size() > kLastLines)
        entry.end.lastLines.erase(entry.end.lastLines.begin());
    // The person asked to stop: the job stops here even when the converter
    // happened to finish its work as the cancel reached it.
    entry.end.cancelled = entry.cancelRequested;
    if (entry.console) {
        entry.console->ProcessEnded();
        entry.console.reset();
    }
    ForgetIfDone(processId, /*insideSignal=*/true);
}

ProcessHandle ProcessTable::OpenProcess(std::uint32_t desiredAccess, std::uint32_t processId) {
    // 0 stands for no handle, both when the query right is not asked for and when the process is
    // unknown or already forgotten.
    if (!(desiredAccess & ProcessAccess::QueryInformation)) return 0;
    auto found = entries_.find(processId);
    if (found == entries_.end()) return 0;
    const ProcessHandle handle = nextHandle_++;
    handles_[handle] = processId;
    // Each open handle keeps the entry, and with it the exit code, beyond the end of the process.
    ++found->second->openHandles;
    return handle;
}

ProcessTable::Entry* ProcessTable::FindByHandle(ProcessHandle handle) {
    auto id = handles_.find(handle);
    if (id == handles_.end()) return nullptr;
    auto found = entries_.find(id->second);
    return found == entries_.end() ? nullptr : found->second.get();
}

// Returns false only for an unknown handle; a running process succeeds with kStillActive, so a
// caller can poll until the value changes.
bool ProcessTable::GetExitCodeProcess(ProcessHandle handle, std::uint32_t* exitCode) {
    Entry* entry = FindByHandle(handle);
    if (!entry) return false;
    *exitCode = entry->ended ? entry->exitCode : kStillActive;
    return true;
}

ProcessEnd ProcessTable::EndOfProcess(ProcessHandle handle) {
    Entry* entry = FindByHandle(handle);
    // An unknown handle and a process still running both give a default ProcessEnd.
    return entry ? entry->end : ProcessEnd{};
}

void ProcessTable::CloseHandle(ProcessHandle handle) {
    auto id = handles_.find(handle);
    if (id == handles_.end()) return;
    const std::uint32_t processId = id->second;
    // Removed before the count is lowered, so closing the same handle twice lowers it only once.
    handles_.erase(id);
    auto found = entries_.find(processId);
    if (found != entries_.end()) --found->second->openHandles;
    ForgetIfDone(processId, /*insideSignal=*/false);
}

// Drops the entry once both conditions hold, whichever comes last: OnFinished calls this for the
// end of the process, CloseHandle for the last handle.
void ProcessTable::ForgetIfDone(std::uint32_t processId, bool insideSignal) {
    auto found = entries_.find(processId);
    if (found == entries_.end()) return;
    Entry& entry = *found->second;
    if (!entry.ended || entry.openHandles > 0) return;
    entry.process->disconnect(this);
    // Inside its own signal the process object must outlive the emission.
    if (insideSignal) entry.process.release()->deleteLater();
    entries_.erase(found);
}

void ProcessTable::DoEvents(int maxWaitMs) {
    // Zero handles what is pending and returns at once, a positive value limits the wait, and a
    // negative one waits until some event comes.
    if (maxWaitMs == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // Waiting for more events also processes what is pending; the end of a
    // started process arrives as an event, so no time is spent spinning.
    QTimer wake;
    if (maxWaitMs > 0) {
        wake.setSingleShot(true);
        // The timeout is itself an event, so it ends the wait below when nothing else happens;
        // with 50 that is after about 50 milliseconds.
        wake.start(maxWaitMs);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace orvanel
