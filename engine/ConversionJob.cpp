#include "ConversionJob.h"

#include <string>

#include "ConversionMode.h"
#include "FileNames.h"
#include "InputCheck.h"
#include "Messages.h"
#include "Stages.h"
#include "Verification.h"

namespace orvanel {
namespace {

std::string InputMissingMessage(const std::string& input) {
    return std::string("The following file does not exist ") + kParagraphBreak + Quoted(input) +
           kParagraphBreak +
           "The compression process cannot take place unless you select an actual file";
}

std::string OverwriteQuestion(const std::string& output) {
    return "The file " + Quoted(output) +
           " already exists. If you proceed you will overwrite this file." + kParagraphBreak +
           "Do you wish to overwrite?";
}

std::string NotARegularFileMessage(const FileSystemObject& files, const std::string& output) {
    return JoinParagraphs({"The output " + Quoted(output) + " " + files.WhyNotAFile(output) + ".",
                           "It is never replaced: choose another name for the output image."});
}

// Why the folder the output would be written in cannot take it, or empty
// when it can: a converter would find out only once it starts, which in a
// conversion between compressed formats is after the first stage has run.
std::string FolderRefusal(const FileSystemObject& files, const std::string& output) {
    const std::size_t separator = output.rfind(kPathSeparator);
    if (separator == std::string::npos || separator == 0) return {};
    const std::string folder = output.substr(0, separator);
    switch (files.Identify(folder).kind) {
        case FileIdentity::Kind::Absent:
            return "the folder " + Quoted(folder) + " does not exist";
        case FileIdentity::Kind::Regular:
            return Quoted(folder) + " is a file, not a folder";
        case FileIdentity::Kind::Other:
            break;
    }
    return {};
}

bool NamesSameFile(const FileSystemObject& files, const std::string& a, const std::string& b) {
    return a == b || files.SameFile(a, b);
}

// Why the output name cannot be used, or empty when it can.
std::string OutputRefusal(const FileSystemObject& files, const ConversionMode& mode,
                          const std::string& input, const std::string& output,
                          const std::string& temporary) {
    if (const std::string reason = files.CheckName(output); !reason.empty())
        return JoinParagraphs({"The output " + Quoted(output) + " cannot be used: " + reason + ".",
                               "Choose a shorter name for the output image."});
    if (const std::string reason = FolderRefusal(files, output); !reason.empty())
        return JoinParagraphs({"The output " + Quoted(output) + " cannot be used: " + reason + ".",
                               "Choose an existing folder for the output image."});
    if (NamesSameFile(files, input, output))
        return "The output file " + Quoted(output) + " is the input file." + kParagraphBreak +
               "Choose another name for the output image.";
    if (mode.usesTemporaryFile() && !temporary.empty() && NamesSameFile(files, temporary, output))
        return "The output file " + Quoted(output) +
               " is the name of the temporary image of this conversion." + kParagraphBreak +
               "Choose another name for the output image.";
    return {};
}

// The name the intermediate image takes: tmpFile, or one derived beside the
// input when tmpFile is empty, or a fresh numbered name beside it when the
// name is taken. The name is claimed by creating the file, so that the job
// only ever writes over and removes a file it created itself.
std::string ClaimTemporaryFile(FileSystemObject& files, const std::string& tmpFile,
                               const std::string& input, const std::string& output,
                               std::string* error) {
    std::string wanted = tmpFile;
    if (wanted.empty()) wanted = TemporaryName(input);
    const bool hasTmpEnding =
        wanted.size() > 4 && wanted.compare(wanted.size() - 4, 4, ".tmp") == 0;
    const std::string stem = hasTmpEnding ? wanted.substr(0, wanted.size() - 4) : wanted;
    std::string candidate = wanted;
    for (int n = 1; n <= 1000; ++n) {
        const bool taken = NamesSameFile(files, candidate, input) ||
                           NamesSameFile(files, candidate, output) || files.PathExists(candidate);
        if (!taken) {
            *error = files.CreateNewFile(candidate);
            if (error->empty()) return candidate;
            if (!files.PathExists(candidate)) {
                *error =
                    "The temporary file " + Quoted(candidate) + " could not be created: " + *error;
                return {};
            }
        }
        candidate = stem + "." + std::to_string(n) + ".tmp";
    }
    *error = "No free name was found for the temporary file beside " + Quoted(wanted) + ".";
    return {};
}

std::string FileForRole(FileRole role, const std::string& input, const std::string& output,
                        const std::string& temporary) {
    switch (role) {
        case FileRole::Input:
            return input;
        case FileRole::Output:
            return output;
        case FileRole::Temporary:
            return temporary;
    }
    return {};
}

// Removes the temporary image this job created; returns the message of a
// failure, or empty. It is the job's own, so it goes even when the umask
// made it read-only.
std::string RemoveTemporaryFile(FileSystemObject& files, const std::string& temporary) {
    if (temporary.empty() || !files.PathExists(temporary)) return {};
    const std::string error = files.DeleteFile(temporary, /*force=*/true);
    if (error.empty()) return {};
    return "The temporary file " + Quoted(temporary) + " could not be removed: " + error;
}

// What became of the request to delete the input.
struct Deletion {
    std::string failure;       // the message to show; empty when the input was deleted
    bool notVerified = false;  // the output was not found to hold the input's image
};

// Deletes the input only when the output was read back and found to hold
// exactly its image, and only while the file under the input's name is the
// one that was converted. The main window is hidden during the pass, as it
// is while a converter runs, so that no second job can start meanwhile.
Deletion DeleteVerifiedInput(MainWindowPort& window, Services& services, const ImageFile& input,
                             const ImageFile& output, const FileIdentity& inputAtStart) {
    FileSystemObject& files = services.files;
    const std::string replaced = JoinParagraphs(
        {"The input file " + Quoted(input.path) +
             " was not deleted: it is no longer the file that was converted.",
         "It was changed, or another file was put under its name, during the conversion."});
    if (files.Identify(input.path) != inputAtStart) return {replaced};
    window.Hide();
    const std::string wrong = VerifyOutput(services, input, output);
    window.Show();
    if (!wrong.empty()) return {wrong, true};
    // The pass takes a while: the name is looked at once more just before.
    if (files.Identify(input.path) != inputAtStart) return {replaced};
    const std::string error = files.Kill(input.path);
    if (!error.empty())
        return {"The input file " + Quoted(input.path) + " could not be deleted: " + error};
    return {};
}

}  // namespace

void RunConversionJob(MainWindowPort& window, Services& services) {
    MessageBoxes& messages = services.messages;
    FileSystemObject& files = services.files;

    const std::string input = window.InputFile();
    if (input.empty()) {
        messages.MsgBox("You must select an image to compress", MsgBoxStyle::Critical);
        return;
    }
    if (!files.FileExists(input)) {
        messages.MsgBox(InputMissingMessage(input), MsgBoxStyle::Critical);
        return;
    }
    // What the input is, before the output is looked at: another conversion
    // would have other names.
    if (const std::string wrong = InputFormatRefusal(files, window.SelectedMode(), input);
        !wrong.empty()) {
        messages.MsgBox(wrong, MsgBoxStyle::Critical);
        return;
    }
    const std::string output = window.OutputFile();
    if (output.empty()) {
        messages.MsgBox("You must select an output image", MsgBoxStyle::Critical);
        return;
    }
    const ConversionMode* mode = window.SelectedMode();
    if (!mode) {
        messages.MsgBox("Choose a conversion before you start.", MsgBoxStyle::Critical);
        return;
    }
    const std::string refusal = OutputRefusal(files, *mode, input, output, window.tmpFile());
    if (!refusal.empty()) {
        messages.MsgBox(refusal, MsgBoxStyle::Critical);
        return;
    }
    if (files.Identify(output).kind == FileIdentity::Kind::Other) {
        messages.MsgBox(NotARegularFileMessage(files, output), MsgBoxStyle::Critical);
        return;
    }
    if (files.FileExists(output) &&
        messages.MsgBox(OverwriteQuestion(output), MsgBoxStyle::ExclamationYesNo) !=
            MsgBoxAnswer::Yes)
        return;

    // The input as it is now: only this file may be deleted afterwards.
    const FileIdentity inputAtStart = files.Identify(input);

    std::string temporary;
    if (mode->usesTemporaryFile()) {
        std::string error;
        temporary = ClaimTemporaryFile(files, window.tmpFile(), input, output, &error);
        if (temporary.empty()) {
            messages.MsgBox(error, MsgBoxStyle::Critical);
            return;
        }
    }

    for (const Stage& stage : mode->stagePlan()) {
        const std::string source = FileForRole(stage.source, input, output, temporary);
        const std::string destination = FileForRole(stage.destination, input, output, temporary);
        const StageResult result = stage.kind == StageKind::Decompress
                                       ? RunDecompressStage(window, services, source, destination)
                                       : RunCompressStage(window, services, source, destination);
        if (!result.ok) {
            std::string message = result.failure;
            const std::string removal = RemoveTemporaryFile(files, temporary);
            if (!removal.empty()) message += kParagraphBreak + removal;
            // A cancel is news, not a fault, unless the tidying up failed.
            const bool news = result.cancelled && removal.empty();
            messages.MsgBox(message, news ? MsgBoxStyle::Information : MsgBoxStyle::Critical);
            return;
        }
    }

    const std::string removal = RemoveTemporaryFile(files, temporary);
    if (!removal.empty()) messages.MsgBox(removal, MsgBoxStyle::Critical);
    if (window.KillInputFile()) {
        const Deletion deletion = DeleteVerifiedInput(window, services, {input, mode->source},
                                                      {output, mode->target}, inputAtStart);
        // A check stopped by the person is news, not a fault.
        if (!deletion.failure.empty())
            messages.MsgBox(deletion.failure, deletion.failure == kCheckStopped
                                                  ? MsgBoxStyle::Information
                                                  : MsgBoxStyle::Critical);
        if (deletion.notVerified) return;
    }
    if (window.Browse2Output()) {
        const std::string folder = window.BrowseFolder();
        // The file manager may answer after the job has ended.
        const FileManager::FailureReport report = [&messages, folder](const std::string& reason) {
            messages.MsgBox("The folder " + Quoted(folder) +
                                " could not be opened in the file manager: " + reason,
                            MsgBoxStyle::Critical);
        };
        const std::string error = services.fileManager.OpenFolder(folder, report);
        if (!error.empty()) report(error);
    }
}

}  // namespace orvanel
