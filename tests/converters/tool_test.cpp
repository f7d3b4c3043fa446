// The conversion run that the three programs share, driven directly: the
// real source and destination files, with the test changing the files
// between the codec's reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>

#include "conversion.h"
#include "files.h"
#include "messages.h"
#include "signals.h"
#include "support.h"

namespace orvanel::testing {
namespace {

// Reads through the real source and runs `change` once, right after the
// first read, as another program writing to the file would.
class ChangingSource : public codec::Source {
  public:
    // Keeps only a reference to `in`, which must outlive this object, but owns its copy of
    // `change`.
    ChangingSource(codec::Source& in, std::function<void()> change)
        : in_(in), change_(std::move(change)) {}
    uint64_t size() const override { return in_.size(); }
    // The real read finishes before the change happens, so the first buffer holds the old bytes
    // and any later read meets the changed file. The result of the read is passed on as it was.
    int read_at(uint64_t offset, void* buf, size_t n) override {
        int err = in_.read_at(offset, buf, n);
        // The exchange empties change_ before the call, so later reads find it false and skip this
        // step. Nothing locks change_, so reads must not overlap.
        if (change_) std::exchange(change_, nullptr)();
        return err;
    }

  private:
    codec::Source& in_;
    std::function<void()> change_;
};

struct Outcome {
    int status;
    std::string err;
};

// Runs one conversion of `source` to `destination` through the shared run,
// the codec reading through a ChangingSource.
Outcome convert(const std::string& source, const std::string& destination, bool decompress,
                const std::function<void()>& change) {
    // The name is what error messages start with; the tests below expect "tool_test: ".
    tool::set_program("tool_test");
    codec::Options o;
    o.threads = 1;
    ::testing::internal::CaptureStderr();
    int status = tool::run_conversion(
        source, destination, o,
        [&](codec::Source& in, codec::Sink& out, const codec::Options& options) {
            // Built inside the callback from a copy of `change`, so the caller's function is still
            // intact after the run.
            ChangingSource changing(in, change);
            return decompress ? codec::decompress(codec::Format::cso, changing, out, options)
                              : codec::compress(codec::Format::cso, changing, out, options);
        });
    // Ends the capture begun above. Nothing in between may return early, or stderr would stay
    // captured.
    return {status, ::testing::internal::GetCapturedStderr()};
}

// Returns void because the ASSERT macros need that; a failed one leaves only this helper, not the
// test that called it.
void append(const std::string& path, size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const Bytes more(n, 0x5a);
    ASSERT_EQ(write(fd, more.data(), n), ssize_t(n));
    close(fd);
}

// Works on its own copy, so a comparison does not depend on the order in which the folder was
// listed.
std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ConversionRun, ASourceThatChangesWhileItIsReadFailsAndWritesNothing) {
    struct Case {
        const char* name;
        bool decompress;
        std::function<void(const std::string& path)> change;
        // Only the start of the reason, since the message is compared as a prefix. That is why
        // "its name now leads to another file" is enough for the replaced ISO.
        const char* says;
    };
    const Case cases[] = {
        {"an ISO that grows", false, [](const std::string& p) { append(p, 2048); },
         "its size changed"},
        // Cut short, the image would be blamed as truncated.
        {"a CSO that shrinks", true,
         [](const std::string& p) { ASSERT_EQ(truncate(p.c_str(), 4096), 0); }, "its size changed"},
        {"an ISO rewritten in place", false,
         [](const std::string& p) {
             // UTIME_OMIT keeps the access time, while the modification time becomes 1,000,000,000
             // seconds after the epoch. Size and content stay the same.
             const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         },
         "it was modified"},
        {"an ISO rewritten in place, its modification time put back", false,
         [](const std::string& p) {
             // Has to come before the write, which moves the modification time that is put back
             // below.
             struct stat before {};
             ASSERT_EQ(stat(p.c_str(), &before), 0);
             const int fd = open(p.c_str(), O_WRONLY);
             ASSERT_GE(fd, 0);
             // Seven bytes at offset 70000 lie well inside an image of 1 MiB, so the size does not
             // change.
             ASSERT_EQ(pwrite(fd, "changed", 7, 70000), 7);
             close(fd);
             // Both times return to their exact nanoseconds. The status change time cannot be set
             // by a program and moves with the write and with this call, so it still tells that
             // the file was touched.
             const timespec times[2] = {before.st_atim, before.st_mtim};
             ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         },
         "it was changed in place"},
        {"an ISO replaced under its name", false,
         [](const std::string& p) {
             // The copy has the same bytes but is another file. The rename puts it under the
             // source's name, while the descriptor already open still reads the old one, and it
             // leaves no ".new" name behind for the folder check.
             write_file(p + ".new", read_file(p));
             ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
         },
         "its name now leads to another file"},
        {"an ISO removed", false, [](const std::string& p) { ASSERT_EQ(unlink(p.c_str()), 0); },
         "its name now leads to another file or to none"},
    };
    const Bytes iso = generate_iso(1u << 20, 41).bytes;
    Bytes cso;
    // An Error converts to true when something failed, so ASSERT_FALSE means success.
    ASSERT_FALSE(compress(codec::Format::cso, iso, cso));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string source = dir.path("source"), destination = dir.path("destination");
        write_file(source, c.decompress ? cso : iso);
        Outcome r = convert(source, destination, c.decompress, [&] { c.change(source); });
        EXPECT_EQ(r.status, tool::exit_failure);
        // rfind with position 0 can match only at the very start, so it gives 0 when the message
        // begins with this text and npos otherwise.
        EXPECT_EQ(r.err.rfind("tool_test: \"" + source +
                                  "\": the source changed while it was read (" + c.says,
                              0),
                  0u)
            << r.err;
        // The source is taken out if present, because the last case has removed it; whatever
        // remains was left by the conversion.
        std::vector<std::string> left = dir.list();
        left.erase(std::remove(left.begin(), left.end(), "source"), left.end());
        EXPECT_EQ(left, std::vector<std::string>{});  // no destination, no temporary file
    }
}

// The counterpart of the test above: the same wrapper with a change that does nothing, so a
// failure there comes from the change and not from the wrapper.
TEST(ConversionRun, AnUnchangedSourceConverts) {
    const Bytes iso = generate_iso(1u << 20, 42).bytes;
    ScratchDir dir;
    write_file(dir.path("a.iso"), iso);
    Outcome packed = convert(dir.path("a.iso"), dir.path("a.cso"), false, [] {});
    ASSERT_EQ(packed.status, tool::exit_ok) << packed.err;
    Outcome back = convert(dir.path("a.cso"), dir.path("b.iso"), true, [] {});
    ASSERT_EQ(back.status, tool::exit_ok) << back.err;
    EXPECT_EQ(packed.err + back.err, "");
    EXPECT_EQ(read_file(dir.path("b.iso")), iso);
    EXPECT_EQ(sorted(dir.list()), (std::vector<std::string>{"a.cso", "a.iso", "b.iso"}));
}

using Temporary = tool::OutputFile::Temporary;

// The destination file on its own: where the temporary file is while it is
// written, what commit() leaves, what is left when it is abandoned.
TEST(OutputFile, WritesThroughATemporaryFileAndLeavesOnlyTheDestination) {
    struct Case {
        Temporary kind;
        bool destination_exists;
    };
    const Case cases[] = {{Temporary::unnamed_where_possible, false},
                          {Temporary::unnamed_where_possible, true},
                          {Temporary::named, false},
                          {Temporary::named, true}};
    const Bytes data = mixed_bytes(100000, 3), old = {'o', 'l', 'd'};
    // Fixes the permissions that a new file gets, whatever the caller's mask is; the old mask is
    // put back at the end.
    const mode_t mask = umask(022);
    for (const Case& c : cases) {
        for (bool commit : {true, false}) {
            SCOPED_TRACE(std::string(c.kind == Temporary::named ? "named" : "unnamed") +
                         (c.destination_exists ? ", over an existing file" : "") +
                         (commit ? ", committed" : ", abandoned"));
            ScratchDir dir;
            const std::string destination = dir.path("out.cso");
            if (c.destination_exists) write_file(destination, old);
            const std::vector<std::string> before = dir.list();
            {
                // Lives in a block of its own, so that its destructor has run before the folder is
                // checked. For the abandoned runs that is what must clear the temporary file away.
                tool::OutputFile out(c.kind);
                std::string why;
                ASSERT_TRUE(out.create(destination, why)) << why;
                ASSERT_EQ(out.write_at(0, data.data(), data.size()), 0);
                // Unnamed files need a file system that has them (ext4, XFS,
                // Btrfs, tmpfs); TMPDIR is expected to be on one.
                EXPECT_EQ(out.unnamed(), c.kind == Temporary::unnamed_where_possible);
                std::vector<std::string> during = dir.list();
                if (out.unnamed()) {
                    EXPECT_EQ(during, before);
                } else {
                    ASSERT_EQ(during.size(), before.size() + 1);
                    // The prefix has 14 characters and six more follow it, which makes 20, as in
                    // ".out.cso.part-a1b2c3".
                    EXPECT_TRUE(std::any_of(during.begin(), during.end(), [](auto& n) {
                        return n.rfind(".out.cso.part-", 0) == 0 && n.size() == 20;
                    }));
                }
                if (commit) {
                    ASSERT_TRUE(out.commit(why)) << why;
                }
            }
            // An abandoned run over an existing file must keep the old one; abandoned without one,
            // the folder must be empty.
            const bool kept = commit || c.destination_exists;
            EXPECT_EQ(dir.list(),
                      kept ? std::vector<std::string>{"out.cso"} : std::vector<std::string>{});
            if (commit) {
                EXPECT_EQ(read_file(destination), data);
                struct stat st {};
                ASSERT_EQ(stat(destination.c_str(), &st), 0);
                // 0666 without the bits of the umask 022 is 0644, expected for both kinds of
                // temporary file.
                EXPECT_EQ(st.st_mode & 0777, 0644u);
                // A second link would mean that another name still led to the finished file.
                EXPECT_EQ(st.st_nlink, 1u);
            } else if (c.destination_exists) {
                EXPECT_EQ(read_file(destination), old);
            }
        }
    }
    umask(mask);
}

// A FIFO that takes the destination's name while the work runs is not
// replaced at the end.
TEST(OutputFile, CommitNeverReplacesWhatIsNotARegularFile) {
    for (Temporary kind : {Temporary::unnamed_where_possible, Temporary::named}) {
        for (bool existed : {false, true}) {
            ScratchDir dir;
            const std::string destination = dir.path("out.cso");
            if (existed) write_file(destination, {'o', 'l', 'd'});
            tool::OutputFile out(kind);
            std::string why;
            ASSERT_TRUE(out.create(destination, why)) << why;
            ASSERT_EQ(out.write_at(0, "data", 4), 0);
            // The result is ignored, as there is nothing to remove when `existed` is false.
            // create() has already succeeded by now, so only commit() can notice the FIFO.
            unlink(destination.c_str());
            ASSERT_EQ(mkfifo(destination.c_str(), 0644), 0);
            EXPECT_FALSE(out.commit(why));
            EXPECT_EQ(why,
                      "is a FIFO (named pipe), not a regular file; choose another destination");
            struct stat st {};
            ASSERT_EQ(lstat(destination.c_str(), &st), 0);
            EXPECT_TRUE(S_ISFIFO(st.st_mode));
            // `out` is still alive here, so the failed commit itself must have left no temporary
            // name.
            EXPECT_EQ(dir.list(), std::vector<std::string>{"out.cso"});
        }
    }
}

TEST(Messages, QuotedNamesEscapeWhatWouldBreakTheLine) {
    struct Case {
        // A std::string can hold a NUL byte, but needs the length given: "nul", the NUL and "byte"
        // make 8.
        std::string name, shown;
    };
    // Valid UTF-8 is shown as it is, except control characters and line separators, which are
    // shown by code point: c2 9b is U+009B and e2 80 a8 is U+2028. Bytes that are not valid UTF-8
    // are escaped one by one, such as the overlong c0 af or e6 97, which lacks its third byte.
    const Case cases[] = {
        {"plain name.iso", "\"plain name.iso\""},
        {"two\nlines\r.iso", "\"two\\nlines\\r.iso\""},
        {"tab\t\x1b[2J\x7f", "\"tab\\t\\x1b[2J\\x7f\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"Überspiel ñandú 日本 🎮.iso", "\"Überspiel ñandú 日本 🎮.iso\""},
        {"C1 \xc2\x9b, line \xe2\x80\xa8", "\"C1 \\u009b, line \\u2028\""},
        {"latin-1 \xe9t\xe9", "\"latin-1 \\xe9t\\xe9\""},
        {"overlong \xc0\xaf, surrogate \xed\xa0\x80, cut \xe6\x97",
         "\"overlong \\xc0\\xaf, surrogate \\xed\\xa0\\x80, cut \\xe6\\x97\""},
        {std::string("nul\0byte", 8), "\"nul\\x00byte\""},
    };
    for (const Case& c : cases) EXPECT_EQ(tool::quoted(c.name), c.shown);
}

// A fault ends the program as well, and may have damaged its memory: the
// signal removes the file it was given only while that still has the name
// of a temporary file.
TEST(Signals, AFaultRemovesOnlyATemporaryFile) {
    struct Case {
        const char* name;
        bool removed;
    };
    const Case cases[] = {{".out.cso.part-a1b2c3", true}, {"out.cso", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string path = dir.path(c.name);
        write_file(path, {1, 2, 3});
        // The fault has to end a process, so a child takes it and the parent looks at what is
        // left. The handlers are installed in the child only.
        const pid_t pid = fork();
        if (pid == 0) {
            // Keeps the expected crash from writing a core file.
            const rlimit no_core = {0, 0};
            setrlimit(RLIMIT_CORE, &no_core);
            tool::install_signal_handlers();
            tool::remove_on_signal(path);
            raise(SIGSEGV);
            // Reached only if the signal did not end the child; the parent then sees a normal exit
            // and the test fails. _exit skips the exit handlers and buffers copied from the
            // parent.
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The handler must still let the process die of the same signal, not turn the fault into
        // an ordinary exit.
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGSEGV);
        EXPECT_EQ(exists(path), !c.removed);
    }
}

}  // namespace
}  // namespace orvanel::testing
