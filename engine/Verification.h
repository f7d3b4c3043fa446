#pragma once

// Reading a finished conversion back: the output must hold exactly the
// plain image of the input before the input may be deleted.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "ImageFormat.h"
#include "Ports.h"
#include "orvanel/codec.h"

namespace orvanel {

// Where a decoder writes a plain image that is taken as a stream: front to
// back only, each piece handed on as it comes. The codec library writes a
// plain image that way; should a write ever land elsewhere, it is refused
// (EINVAL) and remembered, so that the comparison ends with an error rather
// than a wrong answer. `take` returns false to stop the decoder (ECANCELED).
class StreamSink : public codec::Sink {
  public:
    using Taker = std::function<bool(const std::uint8_t* data, std::size_t n)>;
    explicit StreamSink(Taker take) : take_(std::move(take)) {}

    int write_at(std::uint64_t offset, const void* data, std::size_t n) override;
    bool OutOfOrder() const { return outOfOrder_; }

  private:
    Taker take_;
    std::uint64_t written_ = 0;
    bool outOfOrder_ = false;
};

// What comparing two images found.
struct Comparison {
    enum class Outcome {
        Same,              // both hold the same plain image
        Differ,            // they first differ at firstDifference
        InputUnreadable,   // the input could not be decoded; see error
        OutputUnreadable,  // the output could not be decoded; see error
        Stopped,           // asked to stop before the end
    };
    Outcome outcome = Outcome::Same;
    // For Differ: the first byte of the plain image where they disagree,
    // which is the length of the shorter one when one is a prefix of the
    // other; then `shorter` says which one that is.
    std::uint64_t firstDifference = 0;
    enum class Side { Neither, Input, Output };
    Side shorter = Side::Neither;
    // For the unreadable outcomes: why.
    std::string error;
};

// Decodes both images at once, each on a thread of its own (an ISO image
// is read as it stands, a compressed one decoded by the codec library with
// libdeflate and liblzo2, not with its own decoders, and handed out in
// order), and compares them as they stream; stops at the first difference
// or failure. `compared` counts the plain bytes found equal so far, for a
// progress display on another thread; setting `stop`, from any thread, ends
// the comparison as Stopped at its next piece. Uses each source from one
// thread only. Memory stays bounded whatever the image size.
Comparison CompareImages(codec::Source& input, ImageFormat inputFormat, codec::Source& output,
                         ImageFormat outputFormat, std::atomic<std::uint64_t>* compared,
                         const std::atomic<bool>* stop = nullptr);

// An image file and its format.
struct ImageFile {
    std::string path;
    ImageFormat format;
};

// What the pass says when the person stopped it: both files are kept.
inline constexpr const char* kCheckStopped =
    "The input was kept: the check was stopped before it finished.";

// The verification pass of the job: opens both images, compares them off
// the event thread while the event thread keeps processing events and the
// display (when there is one) shows the progress and can stop it. Returns
// an empty string when the output holds exactly the input's image,
// kCheckStopped when the display asked to stop before the pass ended,
// otherwise the message that says which image is wrong and where the first
// difference is.
std::string VerifyOutput(Services& services, const ImageFile& input, const ImageFile& output);

}  // namespace orvanel
