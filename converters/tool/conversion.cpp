#include "conversion.h"

#include <cstdlib>
#include <cstring>

#include "files.h"
#include "messages.h"
#include "orvanel/environment.h"
#include "progress.h"
#include "signals.h"

namespace orvanel::tool {

int run_conversion(const std::string& source, const std::string& destination,
                   codec::Options options, const Job& job) {
    install_signal_handlers();
    InputFile in;
    std::string why;
    if (!in.open(source, why)) {
        report(source, why);
        return exit_failure;
    }
    why = destination_problem(in, destination);
    const char* named = std::getenv(kNamedTemporaryVariable);
    OutputFile out(named && std::strcmp(named, "1") == 0
                       ? OutputFile::Temporary::named
                       : OutputFile::Temporary::unnamed_where_possible);
    if (!why.empty() || !out.create(destination, why)) {
        report(destination, why);
        return exit_failure;
    }
    Progress progress;
    progress.update(0, in.size());
    options.progress = [&progress](uint64_t done, uint64_t total) { progress.update(done, total); };
    codec::Error e = job(in, out, options);
    // A source that changed while it was read was read as a mix of old and
    // new (or cut short): the result cannot be trusted, and a decoding
    // failure is that change, not damage in the image.
    const std::string change = in.change_since_open();
    if (!change.empty() && !e.about_destination()) {
        progress.interrupt();
        report(source, "the source changed while it was read (" + change + ")");
        return exit_failure;
    }
    if (e) {
        progress.interrupt();
        report(e.about_destination() ? destination : source, e.what);
        return exit_failure;
    }
    if (!out.commit(why)) {
        progress.interrupt();
        report(destination, why);
        return exit_failure;
    }
    progress.finish();
    return exit_ok;
}

}  // namespace orvanel::tool
