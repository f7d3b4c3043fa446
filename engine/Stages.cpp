/*
 * Runs one step of a conversion, to ISO or from ISO, by starting an external converter and judging
 * what it left behind. The two stage functions turn the window's selections into a command line
 * and a StageFiles, and RunConverter does the rest. It records both files' identities, hides the
 * window while the process runs, and passes an ended run to Failure. When that finds something
 * wrong, the output this run created is removed before the message goes back to the caller.
 */
#include "Stages.h"

#include <utility>
#include <vector>

#include "CommandLines.h"
#include "ConversionMode.h"
#include "Messages.h"
#include "RunAndWait.h"
#include "StageChecks.h"

namespace orvanel {
namespace {

// What the converter said last, one line under another.
std::string LastLines(const ProcessEnd& end) {
    std::string text;
    for (const std::string& line : end.lastLines) {
        // A single carriage return keeps these lines together as one paragraph; JoinParagraphs
        // puts two between paragraphs.
        if (!text.empty()) text += '\r';
        text += line;
    }
    return text;
}

// The advice depends on the cause: a missing or unusable program calls for installing again, while
// one without execute permission can also be put right with chmod.
std::string StartFailure(const std::string& program, const StartError& error) {
    const std::string converter = "The converter " + Quoted(program);
    const std::string reinstall =
        "Installing Orvanel again puts the converters back in the folder files beside the "
        "program.";
    switch (error.kind) {
        case StartError::Kind::Missing:
            return JoinParagraphs({converter + " is missing.", reinstall});
        case StartError::Kind::Folder:
            return JoinParagraphs({converter + " is a folder, not a program.", reinstall});
        case StartError::Kind::NotExecutable:
            return JoinParagraphs({converter + " is not allowed to run: it lacks the permission "
                                               "to execute.",
                                   "Make it executable (chmod +x), or install Orvanel again."});
        case StartError::Kind::NotAProgram:
            return JoinParagraphs(
                {converter + " is not a program this system can run.", reinstall});
        // Causes without advice of their own fall through to the system's words below.
        case StartError::Kind::Other:
            break;
    }
    return converter + " could not be started: " + error.reason;
}

// Why the converter that ended did not do its work; empty when it did.
std::string Failure(FileSystemObject& files, const std::string& name, const RunOutcome& run,
                    const StageFiles& stage, const FileIdentity& before,
                    const FileIdentity& sourceBefore) {
    // Cancellation is tested first because a converter stopped on request may also show a signal
    // or a nonzero status, which would otherwise be reported as its own failure.
    if (run.end.cancelled) return kCancelledMessage;
    const std::string said = LastLines(run.end);
    if (run.end.crashed) {
        std::string what = "The converter " + name + " was stopped before it finished";
        // A signal of 0 means it is not known, so the sentence ends without a number; signal 9
        // gives " (signal 9).".
        what += run.end.signal ? " (signal " + std::to_string(run.end.signal) + ")." : ".";
        return JoinParagraphs({what, said});
    }
    // A bad command line: the converters say why first, then how to use them.
    if (run.exitCode == 2)
        return JoinParagraphs({"The converter " + name + " refused its arguments (exit status 2).",
                               run.end.firstLine});
    // Other nonzero statuses show the last lines instead of the first, since an error during the
    // work is what the converter said last.
    if (run.exitCode != 0)
        return JoinParagraphs({"The converter " + name + " failed with exit status " +
                                   std::to_string(run.exitCode) + ".",
                               said});
    // Status 0 alone is not trusted: the files decide. The converter's last words are added only
    // when they show a failure.
    const std::string failure = CheckStageResult(files, name, stage, before, sourceBefore);
    return failure.empty() ? failure : JoinParagraphs({failure, said});
}

// Runs one converter with the main window hidden and judges the outcome.
StageResult RunConverter(MainWindowPort& window, Services& services, const CommandLine& command,
                         std::string_view converter, const StageFiles& stage) {
    // What is under the two names now, to tell afterwards whether this run
    // wrote the destination and left the source as it was.
    const FileIdentity before = services.files.Identify(stage.destination);
    const FileIdentity sourceBefore = services.files.Identify(stage.source);
    window.Hide();
    // The false asks for a normal window instead of a hidden one, and 0 sets no time limit, so the
    // call returns only when the process has ended or cannot be started or followed.
    const RunOutcome run = RunAndWait(services.processes, services.clock, command, false, 0);
    window.Show();

    const std::string name(converter);
    switch (run.status) {
        case RunOutcome::Status::NotStarted:
            return {false, StartFailure(command.program, run.startError)};
        // These paths return before any removal: a process that could not be followed may still be
        // running and writing its output.
        case RunOutcome::Status::NotWatched:
        case RunOutcome::Status::TimedOut:
            return {false,
                    JoinParagraphs({"The converter " + name + " could not be followed to its end.",
                                    run.error})};
        case RunOutcome::Status::Ended:
            break;
    }
    const std::string failure = Failure(services.files, name, run, stage, before, sourceBefore);
    if (failure.empty()) return {true, {}};
    // A stage that fails leaves nothing it wrote.
    const Removal removal = RemoveWrittenFile(services.files, stage.destination, before);
    // After a cancel the removal is mentioned only if it failed. The third value is true when
    // there is no such failure, which includes the case where there was nothing to remove.
    if (run.end.cancelled)
        return {false, JoinParagraphs({failure, removal.failure}), removal.failure.empty()};
    // When nothing was removed and nothing failed, for example because an older file stayed in
    // place, removal.failure is empty and JoinParagraphs drops it.
    return {false, JoinParagraphs({failure, removal.removed ? "The file it wrote there was removed."
                                                            : removal.failure})};
}

StageResult NoStage(std::string_view what) {
    return {false, "The selected conversion has no " + std::string(what) + " stage."};
}

}  // namespace

StageResult RunDecompressStage(MainWindowPort& window, Services& services,
                               const std::string& source, const std::string& destination) {
    const ConversionMode* mode = window.SelectedMode();
    if (!mode) return NoStage("decompress");
    const auto command =
        DecompressCommandLine(services.applicationFolder, mode->source, source, destination);
    // A mode for which no command line can be built gets the same message as no mode at all.
    if (!command) return NoStage("decompress");
    return RunConverter(window, services, *command, FormatInfo(mode->source).converter,
                        {source, mode->source, destination, ImageFormat::ISO});
}

StageResult RunCompressStage(MainWindowPort& window, Services& services, const std::string& source,
                             const std::string& destination) {
    // The level is looked at before the mode, so when both are missing the message names the
    // level.
    const auto level = LevelText(window.CompressionLevelPosition());
    if (!level) return {false, "No compression level is selected."};
    const ConversionMode* mode = window.SelectedMode();
    if (!mode) return NoStage("compress");
    CompressSettings settings{*level, false, NCChoice::Audio};
    // The NC controls are read only for a DAX target; for other targets useNC stays false whatever
    // the window shows.
    if (mode->target == ImageFormat::DAX) {
        settings.useNC = window.UseNC();
        settings.nc = NCChoiceAt(window.NCOptionsPosition());
    }
    const auto command = CompressCommandLine(services.applicationFolder, mode->target, settings,
                                             source, destination);
    if (!command) return NoStage("compress");
    // The converter belongs to the target format here, whereas decompressing uses that of the
    // source format; the ISO side has none.
    return RunConverter(window, services, *command, FormatInfo(mode->target).converter,
                        {source, ImageFormat::ISO, destination, mode->target});
}

}  // namespace orvanel
