#include "Verification.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "Messages.h"
#include "StageChecks.h"
#include "orvanel/codec.h"

namespace orvanel {
namespace {

// An ISO image is read in pieces of this size.
constexpr std::size_t kReadPiece = 256 * 1024;
// Pieces waiting for the comparison, per side: with the decoder's batches
// of about 256 KiB this bounds a side's memory to about a megabyte.
constexpr std::size_t kQueuedPieces = 4;
// How often the event thread looks at the pass while it processes events.
constexpr int kPollMs = 50;

// The plain image of one source, produced in order on a thread of its own
// and handed over piece by piece through a bounded queue.
class PlainStream {
  public:
    PlainStream(codec::Source& source, ImageFormat format)
        : thread_([this, &source, format] { Produce(source, format); }) {}
    ~PlainStream() {
        Stop();
        thread_.join();
    }
    PlainStream(const PlainStream&) = delete;
    PlainStream& operator=(const PlainStream&) = delete;

    // The next piece in order; false at the end of the image or on failure
    // (then Error() says what went wrong).
    bool Next(std::vector<std::uint8_t>& piece) {
        std::unique_lock<std::mutex> lock(mutex_);
        ready_.wait(lock, [&] { return !queue_.empty() || ended_; });
        if (queue_.empty()) return false;
        piece = std::move(queue_.front());
        queue_.pop_front();
        room_.notify_one();
        return true;
    }

    // Empty once the whole image came through. Read after Next() gave false.
    std::string Error() {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }

    // Makes the producer give up at its next piece.
    void Stop() {
        std::lock_guard<std::mutex> lock(mutex_);
        stopped_ = true;
        queue_.clear();
        room_.notify_one();
    }

  private:
    void Produce(codec::Source& source, ImageFormat format) {
        std::string error;
        if (format == ImageFormat::ISO) {
            error = ReadPlain(source);
        } else {
            StreamSink sink(
                [this](const std::uint8_t* data, std::size_t n) { return Push(data, n); });
            // Decoded by libdeflate and liblzo2, not by the decoders of our
            // own that read what our writers wrote: a fault they share would
            // pass a check by our own.
            codec::Options options;
            options.reference_decoders = true;
            const codec::Error failure =
                codec::decompress(CodecFormat(format), source, sink, options);
            if (failure)
                error = sink.OutOfOrder() ? "the decoder wrote out of order" : failure.what;
        }
        std::lock_guard<std::mutex> lock(mutex_);
        if (!stopped_) error_ = error;
        ended_ = true;
        ready_.notify_one();
    }

    std::string ReadPlain(codec::Source& source) {
        std::vector<std::uint8_t> piece;
        for (std::uint64_t at = 0; at < source.size(); at += piece.size()) {
            piece.resize(std::min<std::uint64_t>(kReadPiece, source.size() - at));
            if (const int err = source.read_at(at, piece.data(), piece.size()))
                return err == ENODATA ? "the file ended early" : std::strerror(err);
            if (!Push(piece.data(), piece.size())) return {};
        }
        return {};
    }

    bool Push(const std::uint8_t* data, std::size_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        room_.wait(lock, [&] { return stopped_ || queue_.size() < kQueuedPieces; });
        if (stopped_) return false;
        queue_.emplace_back(data, data + n);
        ready_.notify_one();
        return true;
    }

    std::mutex mutex_;
    std::condition_variable ready_, room_;
    std::deque<std::vector<std::uint8_t>> queue_;
    bool stopped_ = false;
    bool ended_ = false;
    std::string error_;
    std::thread thread_;  // last: starts once everything above exists
};

// A side of the comparison: its stream and the piece being compared.
struct Side {
    explicit Side(PlainStream& from) : stream(from) {}

    PlainStream& stream;
    std::vector<std::uint8_t> piece;
    std::size_t used = 0;
    bool ended = false;

    std::size_t Left() const { return piece.size() - used; }
    // Makes sure there is something to compare unless the stream ended.
    void Fill() {
        while (!ended && Left() == 0) {
            used = 0;
            if (!stream.Next(piece)) {
                ended = true;
                piece.clear();
            }
        }
    }
};

}  // namespace

int StreamSink::write_at(std::uint64_t offset, const void* data, std::size_t n) {
    if (offset != written_) {
        outOfOrder_ = true;
        return EINVAL;
    }
    written_ += n;
    return take_(static_cast<const std::uint8_t*>(data), n) ? 0 : ECANCELED;
}

Comparison CompareImages(codec::Source& input, ImageFormat inputFormat, codec::Source& output,
                         ImageFormat outputFormat, std::atomic<std::uint64_t>* compared,
                         const std::atomic<bool>* stop) {
    PlainStream inputStream(input, inputFormat), outputStream(output, outputFormat);
    Side in{inputStream}, out{outputStream};
    Comparison result;
    std::uint64_t position = 0;
    if (compared) compared->store(0, std::memory_order_relaxed);
    for (;;) {
        if (stop && stop->load(std::memory_order_relaxed)) {
            result.outcome = Comparison::Outcome::Stopped;
            break;
        }
        in.Fill();
        out.Fill();
        if (in.ended || out.ended) break;
        const std::size_t n = std::min(in.Left(), out.Left());
        const std::uint8_t* a = in.piece.data() + in.used;
        const std::uint8_t* b = out.piece.data() + out.used;
        if (std::memcmp(a, b, n) != 0) {
            const std::size_t at = static_cast<std::size_t>(std::mismatch(a, a + n, b).first - a);
            result.outcome = Comparison::Outcome::Differ;
            result.firstDifference = position + at;
            break;
        }
        in.used += n;
        out.used += n;
        position += n;
        if (compared) compared->store(position, std::memory_order_relaxed);
    }
    inputStream.Stop();
    outputStream.Stop();
    if (result.outcome != Comparison::Outcome::Same) return result;
    // One side ended: a failure to decode names the image at fault; a
    // clean end on one side only means the images differ in length.
    if (in.ended && !(result.error = inputStream.Error()).empty()) {
        result.outcome = Comparison::Outcome::InputUnreadable;
    } else if (out.ended && !(result.error = outputStream.Error()).empty()) {
        result.outcome = Comparison::Outcome::OutputUnreadable;
    } else if (!(in.ended && out.ended)) {
        result.outcome = Comparison::Outcome::Differ;
        result.firstDifference = position;
        result.shorter = in.ended ? Comparison::Side::Input : Comparison::Side::Output;
    }
    return result;
}

namespace {

constexpr const char* kBothKept = "The input was kept, and so was the output.";

// Runs the comparison on a thread of its own; the calling (event) thread
// processes events meanwhile and keeps the display up to date.
Comparison RunPass(Services& services, codec::Source& input, ImageFormat inputFormat,
                   codec::Source& output, ImageFormat outputFormat, std::uint64_t total) {
    VerificationDisplay* display = services.verification;
    std::atomic<std::uint64_t> compared{0};
    std::atomic<bool> finished{false}, stop{false};
    Comparison result;
    std::thread pass([&] {
        result = CompareImages(input, inputFormat, output, outputFormat, &compared, &stop);
        finished.store(true, std::memory_order_release);
    });
    while (!finished.load(std::memory_order_acquire)) {
        services.processes.DoEvents(kPollMs);
        if (display) display->Progress(compared.load(std::memory_order_relaxed), total);
        if (display && display->StopAsked()) stop.store(true, std::memory_order_relaxed);
    }
    pass.join();
    if (display) display->Progress(compared.load(), total);
    // A stop asked for while the pass was ending is a stop too: the person
    // expects the input to stay.
    services.processes.DoEvents(0);
    if (result.outcome == Comparison::Outcome::Same && display && display->StopAsked())
        result.outcome = Comparison::Outcome::Stopped;
    return result;
}

std::string Judgement(const Comparison& result, const ImageFile& input, const ImageFile& output,
                      std::uint64_t total) {
    switch (result.outcome) {
        case Comparison::Outcome::Same:
            return {};
        case Comparison::Outcome::Stopped:
            return kCheckStopped;
        case Comparison::Outcome::InputUnreadable:
            return JoinParagraphs(
                {"The input image " + Quoted(input.path) +
                     " could not be read back to check the output: " + result.error,
                 kBothKept});
        case Comparison::Outcome::OutputUnreadable:
            return JoinParagraphs({"The output image " + Quoted(output.path) +
                                       " is damaged: it could not be read back: " + result.error,
                                   kBothKept});
        case Comparison::Outcome::Differ:
            break;
    }
    std::string where = "They first differ at byte " + std::to_string(result.firstDifference);
    if (result.shorter == Comparison::Side::Output)
        where +=
            ", where the output's image ends; the input's is " + std::to_string(total) + " bytes";
    else if (result.shorter == Comparison::Side::Input)
        where += ", where the input's image ends; the output's goes on";
    return JoinParagraphs({"The output image " + Quoted(output.path) +
                               " is wrong: it does not hold the image of the input " +
                               Quoted(input.path) + ".",
                           where + ".", kBothKept});
}

}  // namespace

std::string VerifyOutput(Services& services, const ImageFile& input, const ImageFile& output) {
    VerificationDisplay* display = services.verification;
    if (display)
        display->Begin("Reading " + Quoted(output.path) +
                       " back to check that it holds the image of " + Quoted(input.path) +
                       ", before the input is deleted.");
    struct EndDisplay {
        VerificationDisplay* display;
        ~EndDisplay() {
            if (display) display->End();
        }
    } endDisplay{display};

    // Both files are opened here, on the event thread, so that the file
    // system is only used from it; the pass reads them on its own threads.
    std::string error;
    const std::unique_ptr<codec::Source> inputSource =
        services.files.OpenForReading(input.path, &error);
    if (!inputSource)
        return JoinParagraphs({"The input image " + Quoted(input.path) +
                                   " could not be read to check the output: " + error,
                               kBothKept});
    const std::unique_ptr<codec::Source> outputSource =
        services.files.OpenForReading(output.path, &error);
    if (!outputSource)
        return JoinParagraphs(
            {"The output image " + Quoted(output.path) + " could not be read back: " + error,
             kBothKept});
    // The size the input declares, for the progress; 0 (not known) when its
    // header cannot be read, which the pass then reports.
    std::uint64_t total = 0;
    if (!PlainSizeIn(*inputSource, input.format, &total).empty()) total = 0;

    const Comparison result =
        RunPass(services, *inputSource, input.format, *outputSource, output.format, total);
    return Judgement(result, input, output, total);
}

}  // namespace orvanel
