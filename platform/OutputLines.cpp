#include "OutputLines.h"

#include <algorithm>
#include <cstring>

namespace orvanel {
namespace {

// What a line cut at the cap ends in.
constexpr char kCutMark[] = "\xe2\x80\xa6";  // "…"

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

bool IsContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xc0) == 0x80;
}

}  // namespace

std::optional<ProgressReading> ReadProgressLine(const QByteArray& line) {
    return read_progress_line({line.constData(), static_cast<std::size_t>(line.size())});
}

bool IsProgressLine(const QByteArray& line) {
    return ReadProgressLine(line).has_value();
}

qsizetype WholeCharacters(const char* data, qsizetype size) {
    // Back over the continuation bytes at the end to the byte that starts
    // their character, and see whether all of it is there.
    qsizetype start = size;
    while (start > 0 && size - start < 4 && IsContinuationByte(data[start - 1])) --start;
    if (start == 0) return size;
    const auto lead = static_cast<unsigned char>(data[start - 1]);
    const qsizetype length = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 1;
    return size - (start - 1) >= length ? size : start - 1;
}

OutputLines::OutputLines(qsizetype maxLines, qsizetype maxLineBytes)
    : maxLines_(maxLines), maxLineBytes_(maxLineBytes) {}

// Buffers are emptied with truncate(), which keeps their memory: a large
// one given back and taken again for every chunk costs page faults.
void OutputLines::Feed(const char* data, qsizetype size) {
    const char* p = data;
    const char* const end = data + size;
    // Until the first line with something in it has ended, line by line:
    // the one under way when it has something, else the next that has.
    while (first_.isEmpty() && p < end) {
        const bool underWay =
            std::any_of(current_.begin(), current_.end(), [](char c) { return !IsBlank(c); });
        const char* text = underWay ? p : std::find_if(p, end, [](char c) { return !IsBlank(c); });
        if (text == end) break;
        const char* feed =
            static_cast<const char*>(std::memchr(text, '\n', static_cast<std::size_t>(end - text)));
        const char* next = feed ? feed + 1 : end;
        Scan(SkipDropped(p, text), next);
        p = next;
    }
    Scan(SkipDropped(p, end), end);
}

const char* OutputLines::SkipDropped(const char* begin, const char* end) {
    // Back over the last maxLines line feeds and one more: the lines that
    // end before that one would be dropped, so they are not even looked at.
    const char* feed = end;
    for (qsizetype n = 0; n <= maxLines_; ++n) {
        feed = static_cast<const char*>(
            ::memrchr(begin, '\n', static_cast<std::size_t>(feed - begin)));
        if (!feed) return begin;
    }
    ended_.truncate(0);
    endedCount_ = 0;
    dropped_ = true;
    current_.truncate(0);
    cut_ = false;
    returnPending_ = false;
    return feed + 1;
}

void OutputLines::Scan(const char* p, const char* end) {
    // The next line feed and carriage return, each searched for only once
    // it has been passed.
    const char* feed = nullptr;
    const char* ret = nullptr;
    while (p < end) {
        if (!feed || feed < p) {
            feed =
                static_cast<const char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
            if (!feed) feed = end;
        }
        if (!ret || ret < p) {
            ret = static_cast<const char*>(std::memchr(p, '\r', static_cast<std::size_t>(end - p)));
            if (!ret) ret = end;
        }
        const char* stop = feed < ret ? feed : ret;
        if (stop > p) {
            if (returnPending_) {
                // Text after a carriage return writes the line anew.
                current_.truncate(0);
                cut_ = false;
            }
            returnPending_ = false;
            Append(p, stop - p);
        }
        if (stop == end) break;
        if (*stop == '\n') {
            EndLine();
            returnPending_ = false;
        } else {
            returnPending_ = true;
        }
        p = stop + 1;
    }
}

void OutputLines::Append(const char* data, qsizetype size) {
    if (cut_) return;
    const qsizetype room = maxLineBytes_ - current_.size();
    if (size <= room) {
        current_.append(data, size);
        return;
    }
    // Cut before the character that does not fit in whole.
    qsizetype keep = room;
    while (keep > 0 && IsContinuationByte(data[keep])) --keep;
    current_.append(data, keep);
    current_.append(kCutMark);
    cut_ = true;
}

void OutputLines::EndLine() {
    if (first_.isEmpty() && !current_.trimmed().isEmpty()) first_ = current_;
    ended_.append(current_);
    ended_.append('\n');
    current_.truncate(0);
    cut_ = false;
    // Older lines are dropped in batches, so that each line costs its copy
    // and no more.
    if (++endedCount_ > 2 * maxLines_) KeepLastLines();
}

void OutputLines::KeepLastLines() {
    if (endedCount_ <= maxLines_) return;
    qsizetype at = 0;
    for (qsizetype n = endedCount_ - maxLines_; n > 0; --n) at = ended_.indexOf('\n', at) + 1;
    ended_.remove(0, at);
    endedCount_ = maxLines_;
    dropped_ = true;
}

QByteArray OutputLines::TakeEnded(bool* dropped) {
    KeepLastLines();
    if (dropped) *dropped = dropped_;
    // A copy: the buffer keeps its room for the lines to come.
    QByteArray lines(ended_.constData(), ended_.size());
    ended_.truncate(0);
    endedCount_ = 0;
    dropped_ = false;
    return lines;
}

}  // namespace orvanel
