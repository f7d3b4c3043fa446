/*
 * Decides whether a converter that ended with status 0 did its work, and clears away what a failed
 * one wrote. File identities taken before the run are compared with those found after it, then the
 * plain size of the destination with that of the source. The caller must take both identities
 * before the converter starts, since they cannot be recovered later. The checks hand back an empty
 * string for success and a text otherwise, and the first failure ends the judgement.
 */
#include "StageChecks.h"

#include "Messages.h"

namespace orvanel {
namespace {

std::string ByteCount(std::uint64_t n) {
    return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// What an image of that plain size is called in a message.
std::string ImageOfSize(ImageFormat format, std::uint64_t size) {
    return AnImage(format) + (format == ImageFormat::ISO ? " of " : " that declares ") +
           ByteCount(size);
}

// `expected` and `found` are phrases without a full stop, which is added here. `found` is either a
// size that differs or the reason the destination could not be read as its format.
std::string NotTheImage(const std::string& converter, const StageFiles& stage,
                        const std::string& expected, const std::string& found) {
    return JoinParagraphs({"The converter " + converter + " ended with status 0, but " +
                               Quoted(stage.destination) +
                               " is not the image it should have written.",
                           "Expected: " + expected + ".", "Found: " + found + "."});
}

// Whether this run wrote the destination at all; an empty string when it did.
std::string CheckWritten(FileSystemObject& files, const std::string& converter,
                         const StageFiles& stage, const FileIdentity& before,
                         const FileIdentity& after) {
    const std::string notWritten =
        "The converter " + converter + " ended without writing " + Quoted(stage.destination);
    if (after.kind == FileIdentity::Kind::Absent) return notWritten + ".";
    // Equal identities include the change time, so even a rewrite with the same size and
    // modification time counts as written. A size above 0 means old output still lies there; an
    // unchanged empty file gets the shorter message.
    if (after == before) {
        if (before.size > 0) return notWritten + ": the old output there was not rewritten.";
        return notWritten + ".";
    }
    // An ISO image that is not empty never gives an empty file. A compressed
    // image gives an empty one when it declares no bytes; what it declares
    // is checked below.
    if (after.kind == FileIdentity::Kind::Regular && after.size == 0 &&
        stage.sourceFormat == ImageFormat::ISO && files.Identify(stage.source).size > 0)
        return "The converter " + converter + " wrote an empty " + Quoted(stage.destination) +
               " from " + Quoted(stage.source) + ", which is not empty.";
    return {};
}

}  // namespace

// ISO has no codec format and would come out as cso, so callers must deal with it first, as
// PlainSizeIn does.
codec::Format CodecFormat(ImageFormat format) {
    switch (format) {
        case ImageFormat::DAX:
            return codec::Format::dax;
        case ImageFormat::JSO:
            return codec::Format::jso;
        case ImageFormat::CSO:
        case ImageFormat::ISO:
            break;
    }
    return codec::Format::cso;
}

std::string PlainSizeIn(codec::Source& image, ImageFormat format, std::uint64_t* size) {
    if (format == ImageFormat::ISO) {
        *size = image.size();
        return {};
    }
    // The library fills *size through the reference; callers use it only when the returned text is
    // empty.
    const codec::Error failure = codec::read_plain_size(CodecFormat(format), image, *size);
    return failure ? failure.what : std::string();
}

std::string PlainSizeOf(FileSystemObject& files, const std::string& path, ImageFormat format,
                        std::uint64_t* size) {
    std::string error;
    const std::unique_ptr<codec::Source> source = files.OpenForReading(path, &error);
    if (!source) return "it cannot be read: " + error;
    return PlainSizeIn(*source, format, size);
}

std::string CheckStageResult(FileSystemObject& files, const std::string& converter,
                             const StageFiles& stage, const FileIdentity& before,
                             const FileIdentity& sourceBefore) {
    const FileIdentity sourceAfter = files.Identify(stage.source);
    // Only a change in place counts here: the same device and inode, but another size or time.
    // This comes before the size checks because they take the source as the measure of the
    // destination.
    if (sourceAfter.SameFileAs(sourceBefore) && sourceAfter != sourceBefore)
        return "The image " + Quoted(stage.source) + " was changed while the converter " +
               converter + " read it, so what it wrote may mix old and new data.";
    const FileIdentity after = files.Identify(stage.destination);
    if (std::string failure = CheckWritten(files, converter, stage, before, after);
        !failure.empty())
        return failure;

    // The plain size the destination must hold: an ISO source's length, or
    // what a compressed source declares.
    std::uint64_t expected = 0;
    // The source is measured now, after the run; the check above has already ruled out that it was
    // changed in place.
    const std::string unreadable = PlainSizeOf(files, stage.source, stage.sourceFormat, &expected);
    if (!unreadable.empty())
        return "The converter " + converter +
               " ended with status 0, but the size of the image in " + Quoted(stage.source) +
               " could not be read back: " + unreadable;
    // For a source of 2048 bytes this reads: a CSO image of 2048 bytes, the size of "a.iso".
    const std::string expectedText = AnImage(stage.destinationFormat) + " of " +
                                     ByteCount(expected) +
                                     (stage.sourceFormat == ImageFormat::ISO
                                          ? ", the size of " + Quoted(stage.source)
                                          : ", the size " + Quoted(stage.source) + " declares");

    std::uint64_t found = 0;
    // A destination that cannot be opened, or whose header the codec library rejects, fails here,
    // and the reason becomes the "Found" part of the message.
    const std::string wrong =
        PlainSizeOf(files, stage.destination, stage.destinationFormat, &found);
    if (!wrong.empty()) return NotTheImage(converter, stage, expectedText, wrong);
    // The sizes must match to the byte: 2048 expected and 2047 found is a failure.
    if (found != expected)
        return NotTheImage(converter, stage, expectedText,
                           ImageOfSize(stage.destinationFormat, found));
    return {};
}

Removal RemoveWrittenFile(FileSystemObject& files, const std::string& destination,
                          const FileIdentity& before) {
    const FileIdentity after = files.Identify(destination);
    // When nothing was there before, SameFileAs is false and the new file goes. A file that keeps
    // its device and inode stays even if its content changed, and {} reports neither a removal nor
    // a failure.
    if (after.kind != FileIdentity::Kind::Regular || after.SameFileAs(before)) return {};
    const std::string error = files.DeleteFile(destination, /*force=*/true);
    if (error.empty()) return {true, {}};
    return {false,
            "The file " + Quoted(destination) + " that it wrote could not be removed: " + error};
}

}  // namespace orvanel
