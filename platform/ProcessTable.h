#pragma once

#include <QObject>
#include <QProcess>
#include <functional>
#include <map>
#include <memory>

#include "Ports.h"

namespace orvanel {

// Where the output of a process started in a normal window goes: a console
// window that shows it live and closes when the process ends.
class ProcessConsole {
  public:
    virtual ~ProcessConsole() = default;
    // What the process printed next; the bytes are the caller's, valid
    // during the call only.
    virtual void AppendOutput(const QByteArray& chunk) = 0;
    // The process was asked to stop; it is killed if it has not ended
    // within graceMs milliseconds.
    virtual void Stopping(int graceMs) = 0;
    // It did not end in time and is being killed.
    virtual void Killing() = 0;
    virtual void ProcessEnded() = 0;
};

// Makes the console of a process; it may call stop() to end the process
// early (Cancel, or the user closing the console); the process then ends
// as cancelled, also when it finished its work all the same.
using ConsoleFactory = std::function<std::unique_ptr<ProcessConsole>(const CommandLine& command,
                                                                     std::function<void()> stop)>;

// The processes this program started, keyed by process id, with handles
// that stand for an opened process. A process stays in the table until it
// has ended and its last handle is closed.
//
// The program and every argument reach the process as the bytes they are,
// names that are not UTF-8 included, and so does the environment.
//
// A started process ends when this program ends, however that happens (the
// system sends it SIGTERM). What it prints (standard output and error
// together) is read at a bounded rate: a process that prints without pause
// waits for the program instead of costing it its time.
class ProcessTable : public QObject, public ProcessPlatform {
  public:
    // How long a process asked to stop may take before it is killed.
    static constexpr int kDefaultKillGraceMs = 5000;

    // Without a console factory, a process started in a normal window gets
    // no window of its own; its output is still read for its last lines.
    explicit ProcessTable(ConsoleFactory consoleFactory = nullptr, QObject* parent = nullptr);
    ~ProcessTable() override;

    std::uint32_t StartProcess(const CommandLine& command, WindowState state,
                               StartError* error) override;
    ProcessHandle OpenProcess(std::uint32_t desiredAccess, std::uint32_t processId) override;
    bool GetExitCodeProcess(ProcessHandle handle, std::uint32_t* exitCode) override;
    ProcessEnd EndOfProcess(ProcessHandle handle) override;
    void CloseHandle(ProcessHandle handle) override;
    void DoEvents(int maxWaitMs) override;

    // The program is ending: every running process is stopped as if the user
    // cancelled it, and no process is started any more.
    void EndAll();

    void SetKillGrace(int milliseconds) { killGraceMs_ = milliseconds; }

    // Number of processes still in the table (for tests).
    std::size_t Size() const { return entries_.size(); }

  private:
    struct Entry;
    Entry* FindByHandle(ProcessHandle handle);
    // Asks a running process to end, as the user's cancel; kills it when
    // it has not ended within the grace period.
    void Cancel(std::uint32_t processId);
    void Kill(std::uint32_t processId);
    void OnReadable(std::uint32_t processId);
    void Deliver(Entry& entry, const char* data, qsizetype size);
    void OnFinished(std::uint32_t processId, int exitCode, QProcess::ExitStatus status);
    void ForgetIfDone(std::uint32_t processId, bool insideSignal);

    ConsoleFactory consoleFactory_;
    std::map<std::uint32_t, std::unique_ptr<Entry>> entries_;
    std::map<ProcessHandle, std::uint32_t> handles_;
    ProcessHandle nextHandle_ = 1;
    bool ending_ = false;
    int killGraceMs_ = kDefaultKillGraceMs;
    QByteArray readBuffer_;
};

}  // namespace orvanel
