#pragma once

// A converter's output as a terminal shows it, kept within bounds: it may
// print without end, and neither the memory nor the time spent on it may
// grow with what it printed.

#include <QByteArray>
#include <optional>

#include "orvanel/progress.h"

namespace orvanel {

// What a line of a converter's output says when it is a progress line
// (orvanel/progress.h); nullopt for any other line.
std::optional<ProgressReading> ReadProgressLine(const QByteArray& line);
bool IsProgressLine(const QByteArray& line);

// The lines of an output that arrives in chunks of bytes. A line feed ends
// a line; a carriage return starts the line again unless a line feed
// follows it, so a line rewritten in place (a progress line) counts in its
// latest state only. A line longer than the cap is cut (at a character's
// boundary) and ends in "…". Only the last `maxLines` ended lines are kept
// between two calls of TakeEnded(). The work per chunk is a search for the
// two line ends in what is kept and copies of it; the lines that a chunk
// drops are not looked at, and the bytes are never decoded here.
class OutputLines {
  public:
    OutputLines(qsizetype maxLines, qsizetype maxLineBytes);

    void Feed(const char* data, qsizetype size);

    // The lines ended since the last call, oldest first, each followed by a
    // line feed. *dropped tells whether older ones were left out to keep
    // within maxLines.
    QByteArray TakeEnded(bool* dropped = nullptr);
    // The line being written: what came after the last line end.
    const QByteArray& Current() const { return current_; }
    // The first line with anything but blanks in it, once one has ended.
    const QByteArray& First() const { return first_; }
    // Whether nothing is waiting in TakeEnded().
    bool NothingEnded() const { return ended_.isEmpty(); }

  private:
    // Takes in the bytes from p to end.
    void Scan(const char* p, const char* end);
    // Where the bytes from begin to end stop mattering to the lines kept:
    // past the lines that would be dropped, which are dropped at once.
    const char* SkipDropped(const char* begin, const char* end);
    void Append(const char* data, qsizetype size);
    void EndLine();
    // Drops the oldest ended lines beyond maxLines.
    void KeepLastLines();

    qsizetype maxLines_;
    qsizetype maxLineBytes_;
    QByteArray ended_;
    qsizetype endedCount_ = 0;
    bool dropped_ = false;
    QByteArray current_;
    bool cut_ = false;            // the current line reached the cap
    bool returnPending_ = false;  // a carriage return was the last byte seen
    QByteArray first_;
};

// How much of a UTF-8 text holds whole characters: `size` less the bytes
// of a last character that has not arrived in full.
qsizetype WholeCharacters(const char* data, qsizetype size);

}  // namespace orvanel
