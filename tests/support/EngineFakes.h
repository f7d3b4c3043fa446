#pragma once

// Hand-made stand-ins for the main window and the desktop services, for
// tests of the engine.

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

#include "ConversionMode.h"
#include "Ports.h"

namespace orvanel::testing {

// The main window's state as plain fields; hide and show are logged.
struct FakeWindow : MainWindowPort {
    std::string input, output, temporary, browseFolder;
    const ConversionMode* mode = ModeByTag("1");
    int levelPosition = 8;
    bool useNC = false;
    int ncPosition = 0;
    bool killInput = false;
    bool browse = false;
    bool visible = true;
    std::vector<std::string>* log = nullptr;  // "hide", "show", shared with other fakes

    std::string InputFile() const override { return input; }
    std::string OutputFile() const override { return output; }
    std::string tmpFile() const override { return temporary; }
    std::string BrowseFolder() const override { return browseFolder; }
    const ConversionMode* SelectedMode() const override { return mode; }
    int CompressionLevelPosition() const override { return levelPosition; }
    bool UseNC() const override { return useNC; }
    int NCOptionsPosition() const override { return ncPosition; }
    bool KillInputFile() const override { return killInput; }
    bool Browse2Output() const override { return browse; }
    void Hide() override {
        visible = false;
        if (log) log->push_back("hide");
    }
    void Show() override {
        visible = true;
        if (log) log->push_back("show");
    }
};

// Answers message boxes from a script (Yes when the script runs out) and
// records what was shown.
struct FakeMessageBoxes : MessageBoxes {
    struct Shown {
        std::string prompt;
        int style;
    };
    std::vector<Shown> shown;
    std::deque<int> answers;

    int MsgBox(const std::string& prompt, int style) override {
        shown.push_back({prompt, style});
        if (answers.empty())
            return style == MsgBoxStyle::OkOnly || style == MsgBoxStyle::Critical
                       ? MsgBoxAnswer::Ok
                       : MsgBoxAnswer::Yes;
        const int answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Records the folders it was asked to open and keeps the last way to report
// a later failure; fails at once with `failure` when set.
struct FakeFileManager : FileManager {
    std::vector<std::string> opened;
    std::string failure;
    FailureReport reportLater;
    std::vector<std::string>* log = nullptr;

    std::string OpenFolder(const std::string& folder, FailureReport failed) override {
        opened.push_back(folder);
        reportLater = std::move(failed);
        if (log) log->push_back("open " + folder);
        return failure;
    }
};

// A clock that reads out a script of times; the last one repeats.
struct FakeClock : Clock {
    std::vector<double> times{0.0};
    std::size_t reads = 0;

    double SecondsSinceMidnight() override {
        const double now = times[std::min(reads, times.size() - 1)];
        ++reads;
        return now;
    }
};

// Records how the verification pass showed itself; asks to stop it once it
// has shown `stopAfter` progress readings, when set.
struct FakeVerificationDisplay : VerificationDisplay {
    std::vector<std::string> texts;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress;  // done, total
    int ended = 0;
    int stopAfter = -1;
    std::vector<std::string>* log = nullptr;  // "verify begin", "verify end"

    void Begin(const std::string& text) override {
        texts.push_back(text);
        progress.clear();
        if (log) log->push_back("verify begin");
    }
    void Progress(std::uint64_t done, std::uint64_t total) override {
        progress.emplace_back(done, total);
    }
    void End() override {
        ++ended;
        if (log) log->push_back("verify end");
    }
    bool StopAsked() const override {
        return stopAfter >= 0 && progress.size() >= static_cast<std::size_t>(stopAfter);
    }
};

}  // namespace orvanel::testing
