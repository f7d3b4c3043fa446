/*
 * Runs child processes with QProcess and offers them through numeric ids and handles that a caller
 * can poll. StartProcess files an entry under the process id; the process's signals then feed
 * OnOutput and OnFinished while DoEvents runs the event loop. A caller should open a handle before
 * processing events, because an entry without handles is dropped as soon as its process ends. With
 * a handle open, the exit code and the details of the end stay readable until CloseHandle.
 */
#include "ProcessTable.h"

#include <QCoreApplication>
#include <QFile>
#include <QTimer>

#include "orvanel/environment.h"

namespace orvanel {
namespace {

// How much of a process's output is kept to find its last line.
constexpr qsizetype kTailBytes = 4096;

// The last non-empty line of the output; a progress line rewritten with
// carriage returns counts as its latest state.
std::string LastLine(const QByteArray& tail) {
    // Works backwards: it skips line ends, takes the text before them and moves on if that is
    // blank. For "10%\r20%\r\n" the result is "20%".
    qsizetype end = tail.size();
    while (end > 0) {
        while (end > 0 && (tail[end - 1] == '\n' || tail[end - 1] == '\r')) --end;
        qsizetype begin = end;
        while (begin > 0 && tail[begin - 1] != '\n' && tail[begin - 1] != '\r') --begin;
        QByteArray line = tail.mid(begin, end - begin).trimmed();
        if (!line.isEmpty()) return line.toStdString();
        end = begin;
    }
    return {};
}

}  // namespace

// One started process, kept until it has ended and its last handle is closed.
struct ProcessTable::Entry {
    std::unique_ptr<QProcess> process;
    std::unique_ptr<ProcessConsole> console;
    QByteArray tail;
    bool ended = false;
    // Records only that a stop was asked for; OnFinished decides whether the process counts as
    // cancelled.
    bool cancelRequested = false;
    std::uint32_t exitCode = kStillActive;
    ProcessEnd end;
    int openHandles = 0;
};

ProcessTable::ProcessTable(ConsoleFactory consoleFactory, QObject* parent)
    : QObject(parent), consoleFactory_(std::move(consoleFactory)) {}

ProcessTable::~ProcessTable() {
    // Processes still running when the program ends are left to run on.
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
                                         std::string* error) {
    if (ending_) {
        if (error) *error = "the program is ending";
        return 0;
    }
    auto entry = std::make_unique<Entry>();
    entry->process = std::make_unique<QProcess>();
    QProcess& process = *entry->process;
    process.setProgram(QFile::decodeName(QByteArray::fromStdString(command.program)));
    QStringList arguments;
    for (const std::string& argument : command.arguments)
        arguments << QFile::decodeName(QByteArray::fromStdString(argument));
    process.setArguments(arguments);
    // Error messages join the normal output, so both reach the console and the kept tail.
    process.setProcessChannelMode(QProcess::MergedChannels);
    // A program that reads its input gets an end of file at once instead of waiting for someone to
    // type.
    process.setStandardInputFile(QProcess::nullDevice());
    // The progress variable is set only for a process started with normal focus, the state that
    // can also get a console; others inherit the environment unchanged.
    if (state == WindowState::NormalFocus) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(kProgressVariable), QStringLiteral("1"));
        process.setProcessEnvironment(environment);
    }
    process.start(QIODevice::ReadOnly);
    // Waits without a time limit for the start to succeed or fail. On failure the entry is dropped
    // and 0 is returned in place of an id.
    if (!process.waitForStarted(-1)) {
        if (error) *error = process.errorString().toStdString();
        return 0;
    }
    const auto processId = static_cast<std::uint32_t>(process.processId());
    // The handlers capture the id, known only after the start, and look the entry up each time, so
    // a call for a forgotten process finds nothing and returns.
    connect(&process, &QProcess::readyRead, this, [this, processId] { OnOutput(processId); });
    connect(&process, &QProcess::finished, this,
            [this, processId](int code, QProcess::ExitStatus status) {
                OnFinished(processId, code, status);
            });
    // The reference stays good after the move below, which hands over the pointer and leaves the
    // entry where it is.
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
    if (entry.ended || entry.process->state() == QProcess::NotRunning) return;
    entry.cancelRequested = true;
    // Only asks the process to end. It may take its time or finish normally, and the entry stays
    // until OnFinished runs.
    entry.process->terminate();
}

void ProcessTable::OnOutput(std::uint32_t processId) {
    auto found = entries_.find(processId);
    if (found == entries_.end()) return;
    Entry& entry = *found->second;
    const QByteArray chunk = entry.process->readAll();
    if (chunk.isEmpty()) return;
    entry.tail += chunk;
    // Keeps the newest bytes: 4000 held plus 200 new make 4200, so the oldest 104 go.
    if (entry.tail.size() > kTailBytes) entry.tail = entry.tail.right(kTailBytes);
    if (entry.console) entry.console->AppendOutput(chunk);
}

void ProcessTable::OnFinished(std::uint32_t processId, int exitCode, QProcess::ExitStatus status) {
    auto found = entries_.find(processId);
    if (found == entries_.end()) return;
    // Takes output still waiting in the process object, so that the console and the last line miss
    // nothing.
    OnOutput(processId);
    Entry& entry = *found->second;
    entry.ended = true;
    entry.end.crashed = status == QProcess::CrashExit;
    // On a crash the process object reports the signal as its exit code.
    entry.end.signal = entry.end.crashed ? exitCode : 0;
    // Follows the shell's custom for signals: an end by signal 15 gives 128 + 15 = 143, while a
    // normal exit with 3 stays 3.
    entry.exitCode = entry.end.crashed ? 128u + static_cast<std::uint32_t>(exitCode)
                                       : static_cast<std::uint32_t>(exitCode);
    entry.end.lastOutputLine = LastLine(entry.tail);
    // A converter that finished its work before the cancel reached it was
    // not cancelled.
    entry.end.cancelled = entry.cancelRequested && (entry.end.crashed || entry.exitCode != 0);
    if (entry.console) {
        // Lets the console draw what it still holds and close before it is destroyed.
        entry.console->ProcessEnded();
        entry.console.reset();
    }
    // May erase the entry, so the reference to it must not be used after this call.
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
