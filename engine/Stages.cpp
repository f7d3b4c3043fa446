/*
 * Carries out the decompress or compress half of a conversion with an external converter and
 * reports how it went. Both stage functions read the user's choices from the window, build a
 * command line and pass it to RunConverter along with the files and their formats. The plain side
 * is fixed as ISO: the destination when decompressing, the source when compressing. RunConverter
 * records the destination's state, runs the command to its end, and turns the first problem it
 * finds into a failed StageResult.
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

// Runs one converter with the main window hidden and judges the outcome.
StageResult RunConverter(MainWindowPort& window, Services& services, const CommandLine& command,
                         std::string_view converter, const StageFiles& stage) {
    // What is under the destination's name now, to tell afterwards whether
    // this run wrote it.
    const FileIdentity before = services.files.Identify(stage.destination);
    // Show follows directly after the run, ahead of every return, so the window comes back
    // whatever the outcome.
    window.Hide();
    const RunOutcome run = RunAndWait(services.processes, services.clock, command, false, 0);
    window.Show();

    const std::string name(converter);
    switch (run.status) {
        case RunOutcome::Status::NotStarted:
            return {false, JoinParagraphs({"The converter " + name + " could not be started.",
                                           Quoted(command.program) + ": " + run.error})};
        // The run above has a time limit of 0, which means none, so TimedOut does not arise from
        // it; it is listed to cover the enum.
        case RunOutcome::Status::NotWatched:
        case RunOutcome::Status::TimedOut:
            return {false,
                    JoinParagraphs({"The converter " + name + " could not be followed to its end.",
                                    run.error})};
        case RunOutcome::Status::Ended:
            break;
    }
    // Tested before the crash and the exit status, so that a cancelled run which also reports one
    // of those is not described as a converter failure.
    if (run.end.cancelled) return {false, kCancelledMessage, true};
    const std::string& lastLine = run.end.lastOutputLine;
    if (run.end.crashed) {
        std::string what = "The converter " + name + " was stopped before it finished";
        // A signal of 0 means there is no number to show; 9 would give " (signal 9)."
        what += run.end.signal ? " (signal " + std::to_string(run.end.signal) + ")." : ".";
        return {false, JoinParagraphs({what, lastLine})};
    }
    if (run.exitCode != 0) {
        return {false, JoinParagraphs({"The converter " + name + " failed with exit status " +
                                           std::to_string(run.exitCode) + ".",
                                       lastLine})};
    }
    const std::string failure = CheckStageResult(services.files, name, stage, before);
    if (!failure.empty()) return {false, JoinParagraphs({failure, lastLine})};
    return {true, {}};
}

// Covers both a missing mode and a mode for which no command line came back.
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
    if (!command) return NoStage("decompress");
    return RunConverter(window, services, *command, FormatInfo(mode->source).converter,
                        {source, mode->source, destination, ImageFormat::ISO});
}

StageResult RunCompressStage(MainWindowPort& window, Services& services, const std::string& source,
                             const std::string& destination) {
    // The level is checked before the mode, so its message wins when both are missing.
    const auto level = LevelText(window.CompressionLevelPosition());
    if (!level) return {false, "No compression level is selected."};
    const ConversionMode* mode = window.SelectedMode();
    if (!mode) return NoStage("compress");
    CompressSettings settings{*level, false, NCChoice::Audio};
    // Other targets keep the defaults above, so what the window holds for these two settings
    // reaches the command only for DAX.
    if (mode->target == ImageFormat::DAX) {
        settings.useNC = window.UseNC();
        settings.nc = NCChoiceAt(window.NCOptionsPosition());
    }
    const auto command = CompressCommandLine(services.applicationFolder, mode->target, settings,
                                             source, destination);
    if (!command) return NoStage("compress");
    return RunConverter(window, services, *command, FormatInfo(mode->target).converter,
                        {source, ImageFormat::ISO, destination, mode->target});
}

}  // namespace orvanel
