#include <QApplication>
#include <cstdio>
#include <optional>

#include "Application.h"
#include "CommandLine.h"

int main(int argc, char** argv) {
    // Help, the version and a mistake are answered before any window or
    // display is needed.
    const orvanel::StartRequest request = orvanel::ReadCommandLine(argc, argv);
    if (const std::optional<int> status = orvanel::AnswerWithoutWindow(request, stdout, stderr))
        return *status;
    // The command line is the program's own: the toolkit sees none of it, so
    // that an image named like one of its options stays an image.
    int toolkitArgc = 1;
    QApplication application(toolkitArgc, argv);
    return orvanel::RunOrvanel(application, {}, request.files);
}
