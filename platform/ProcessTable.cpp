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
#include <cstring>
#include <deque>
#include <optional>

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
    // A bare name is looked for on the PATH by the start itself.
    if (program.find('/') == std::string::npos) return std::nullopt;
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

// Why a start that was tried failed, from the process object's words
// ("execve: Exec format error").
StartError StartFailure(const QString& what) {
    std::string reason = what.toStdString();
    const std::string call = "execve: ";
    if (reason.compare(0, call.size(), call) == 0) reason.erase(0, call.size());
    const bool notAProgram = reason == std::strerror(ENOEXEC);
    return {notAProgram ? StartError::Kind::NotAProgram : StartError::Kind::Other, reason};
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
        entry->process->disconnect();
        entry->console.reset();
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
    if (std::optional<StartError> why = Unstartable(command.program)) return fail(*why);

    int pipeEnds[2];
    if (::pipe2(pipeEnds, O_CLOEXEC) != 0)
        return fail({StartError::Kind::Other, std::strerror(errno)});
    // Only this side waits for nothing; the child writes as usual.
    ::fcntl(pipeEnds[0], F_SETFL, O_NONBLOCK);
    (void)::fcntl(pipeEnds[0], F_SETPIPE_SZ, kPipeBytes);

    auto entry = std::make_unique<Entry>();
    entry->output = pipeEnds[0];
    entry->process = std::make_unique<QProcess>();
    QProcess& process = *entry->process;
    process.setProgram(QFile::decodeName(QByteArray::fromStdString(command.program)));
    QStringList arguments;
    for (const std::string& argument : command.arguments)
        arguments << QFile::decodeName(QByteArray::fromStdString(argument));
    process.setArguments(arguments);
    process.setProcessChannelMode(QProcess::ForwardedChannels);
    process.setStandardInputFile(QProcess::nullDevice());
    if (state == WindowState::NormalFocus) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kProgressVariable), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
    }
    const pid_t parent = ::getpid();
    const int childOutput = pipeEnds[1];
    process.setChildProcessModifier([parent, childOutput] { PrepareChild(parent, childOutput); });
    process.start(QIODevice::ReadOnly);
    const bool started = process.waitForStarted(-1);
    ::close(pipeEnds[1]);
    if (!started) return fail(StartFailure(process.errorString()));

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
    // A converter that finished its work before the cancel reached it was
    // not cancelled.
    entry.end.cancelled = entry.cancelRequested && (entry.end.crashed || entry.exitCode != 0);
    if (entry.console) {
        entry.console->ProcessEnded();
        entry.console.reset();
    }
    ForgetIfDone(processId, /*insideSignal=*/true);
}

ProcessHandle ProcessTable::OpenProcess(std::uint32_t desiredAccess, std::uint32_t processId) {
    if (!(desiredAccess & ProcessAccess::QueryInformation)) return 0;
    auto found = entries_.find(processId);
    if (found == entries_.end()) return 0;
    const ProcessHandle handle = nextHandle_++;
    handles_[handle] = processId;
    ++found->second->openHandles;
    return handle;
}

ProcessTable::Entry* ProcessTable::FindByHandle(ProcessHandle handle) {
    auto id = handles_.find(handle);
    if (id == handles_.end()) return nullptr;
    auto found = entries_.find(id->second);
    return found == entries_.end() ? nullptr : found->second.get();
}

bool ProcessTable::GetExitCodeProcess(ProcessHandle handle, std::uint32_t* exitCode) {
    Entry* entry = FindByHandle(handle);
    if (!entry) return false;
    *exitCode = entry->ended ? entry->exitCode : kStillActive;
    return true;
}

ProcessEnd ProcessTable::EndOfProcess(ProcessHandle handle) {
    Entry* entry = FindByHandle(handle);
    return entry ? entry->end : ProcessEnd{};
}

void ProcessTable::CloseHandle(ProcessHandle handle) {
    auto id = handles_.find(handle);
    if (id == handles_.end()) return;
    const std::uint32_t processId = id->second;
    handles_.erase(id);
    auto found = entries_.find(processId);
    if (found != entries_.end()) --found->second->openHandles;
    ForgetIfDone(processId, /*insideSignal=*/false);
}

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
    if (maxWaitMs == 0) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        return;
    }
    // Waiting for more events also processes what is pending; the end of a
    // started process arrives as an event, so no time is spent spinning.
    QTimer wake;
    if (maxWaitMs > 0) {
        wake.setSingleShot(true);
        wake.start(maxWaitMs);
    }
    QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace orvanel
