#pragma once

#include <QObject>
#include <functional>

class QSocketNotifier;

namespace orvanel {

// Turns the signals that ask a program to end (SIGTERM, SIGINT, SIGHUP)
// into a call from the event loop, where the program can stop its
// converter and tidy up: the signal handler itself only writes the
// signal's number into a pipe that the event loop watches. One object at a
// time; the signals get their default handling back when it is destroyed.
class TerminationSignals : public QObject {
  public:
    explicit TerminationSignals(std::function<void(int signal)> onSignal,
                                QObject* parent = nullptr);
    ~TerminationSignals() override;

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    // Whether the handlers are in place (the pipe could be made).
    bool ok() const { return notifier_ != nullptr; }

  private:
    void ReadSignals();

    std::function<void(int)> onSignal_;
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace orvanel
