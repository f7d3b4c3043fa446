// The three programs as the window program runs them: command lines, exit
// status, messages, safe output, damaged input, progress and interruption.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <lzo1x.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>

#include "orvanel/progress.h"
#include "support.h"

namespace orvanel::testing {
namespace {

using Args = std::vector<std::string>;

// The command lines of one format.
struct Program {
    // The name the program gives itself in its usage and messages. The tests compare it literally,
    // so it need not match the file name in exe.
    const char* name;
    std::string exe;
    // Both functions take the source and then the destination, and return a whole command line
    // with the executable first, ready for run().
    std::function<Args(const std::string&, const std::string&)> compress;
    std::function<Args(const std::string&, const std::string&)> decompress;
};

// The order matters: DamagedInputsFailCleanly pairs these programs by index with the damage tables
// for CSO, DAX and JSO.
std::vector<Program> programs() {
    return {
        {"ciso.exe", ciso_exe(),
         [](auto s, auto d) {
             return Args{ciso_exe(), "9", s, d};
         },
         [](auto s, auto d) {
             return Args{ciso_exe(), "0", s, d};
         }},
        {"daxcr.exe", daxcr_exe(),
         [](auto s, auto d) { return Args{daxcr_exe(), "-l9", "-a", "-v", "-s", s, d}; },
         [](auto s, auto d) {
             return Args{daxcr_exe(), "-d", s, d};
         }},
        {"jiso.exe", jiso_exe(),
         [](auto s, auto d) { return Args{jiso_exe(), "-c", "-l", "9", "-i", s, "-o", d}; },
         [](auto s, auto d) { return Args{jiso_exe(), "-d", "-i", s, "-o", d}; }},
    };
}

const Bytes& small_iso() {
    // Built on the first call and then shared by the tests of this process, which saves generating
    // it for each of them.
    static const Bytes iso = generate_iso(1u << 20, 31).bytes;
    return iso;
}

// Counts line feeds, so a last line without one is not counted. The tests use this to demand a
// message that is both single and finished.
size_t lines(const std::string& s) {
    return size_t(std::count(s.begin(), s.end(), '\n'));
}

bool ends_with(const std::string& s, const std::string& end) {
    // The sizes are compared first, because the subtraction would wrap around if s were the
    // shorter one.
    return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

// What every program's usage ends with: the environment the window sets and
// the exit statuses it reads.
const char kUsageTail[] =
    "Progress goes to standard error when it is a terminal or ORVANEL_PROGRESS=1;\n"
    "ORVANEL_THREADS=N limits the worker threads (default: one per core).\n"
    "--version prints the program's name and version.\n"
    "Exit status: 0 success, 1 failure, 2 bad command line.\n";

TEST(Programs, HelpGoesToStandardOutput) {
    for (const Program& p : programs()) {
        RunResult r = run({p.exe, "--help"});
        EXPECT_EQ(r.exit_code, 0) << p.name;
        // rfind with position 0 can match only at the very start, so a result of 0 means "begins
        // with". The tests below use the same form for messages.
        EXPECT_EQ(r.out.rfind(std::string("usage: ") + p.name + " ", 0), 0u) << r.out;
        EXPECT_TRUE(ends_with(r.out, kUsageTail)) << r.out;
        EXPECT_EQ(r.err, "") << p.name;
    }
}

TEST(Programs, VersionNamesTheProgramAndTheProjectsVersion) {
    const std::string version = ORVANEL_PROJECT_VERSION;
    // Two dots mean a version of three parts. This also catches a build that passes an empty
    // version, which the comparison below would accept.
    ASSERT_EQ(std::count(version.begin(), version.end(), '.'), 2) << version;
    for (const Program& p : programs()) {
        RunResult r = run({p.exe, "--version"});
        EXPECT_EQ(r.exit_code, 0) << p.name << ": " << r.err;
        EXPECT_EQ(r.out, std::string(p.name) + " (" ORVANEL_PROJECT_NAME ") " + version + "\n");
        EXPECT_EQ(r.err, "") << p.name;
    }
}

TEST(Programs, HelpOrVersionThatCannotBeWrittenFails) {
    for (const Program& p : programs()) {
        for (const char* option : {"--help", "--version"}) {
            // Writes to /dev/full fail for want of space. The path of the program is passed as $0,
            // so it needs no quoting inside the script, and exec puts the program in the shell's
            // place, so that the exit status is its own.
            RunResult r =
                run({"/bin/sh", "-c", "exec \"$0\" " + std::string(option) + " >/dev/full", p.exe});
            // A program that did not check whether its buffered output was really written would
            // end with 0 here.
            EXPECT_EQ(r.exit_code, 1) << p.name << " " << option;
            EXPECT_EQ(r.err, std::string(p.name) +
                                 ": cannot write to standard output: No space left on device\n")
                << p.name << " " << option;
        }
    }
}

TEST(Programs, BadCommandLinesPrintUsageAndExitTwo) {
    // Among these are levels just outside the range, a level or -a given together with -d, daxcr
    // with neither a level nor -d, both directions at once, an option without its value, and too
    // few or too many names. Status 2, not 1, shows that the command line was refused and not the
    // files a and b.
    const std::vector<Args> bad = {
        {ciso_exe()},
        {ciso_exe(), "10", "a", "b"},
        {ciso_exe(), "x", "a", "b"},
        {ciso_exe(), "-1", "a", "b"},
        {ciso_exe(), "9", "a"},
        {ciso_exe(), "9", "a", "b", "c"},
        {daxcr_exe(), "a", "b"},
        {daxcr_exe(), "-x", "a", "b"},
        {daxcr_exe(), "-l0", "a", "b"},
        {daxcr_exe(), "-l", "a", "b"},
        {daxcr_exe(), "-d", "-l5", "a", "b"},
        {daxcr_exe(), "-d", "-a", "a", "b"},
        {daxcr_exe(), "-a", "a", "b"},
        {jiso_exe(), "-c", "-i", "a"},
        {jiso_exe(), "-c", "-d", "-i", "a", "-o", "b"},
        {jiso_exe(), "-c", "-l", "12", "-i", "a", "-o", "b"},
        {jiso_exe(), "-d", "-l", "5", "-i", "a", "-o", "b"},
        {jiso_exe(), "-c", "-i", "a", "-o"},
        {jiso_exe(), "-c", "-x", "-i", "a", "-o", "b"},
    };
    for (const Args& args : bad) {
        RunResult r = run(args);
        std::string line;
        for (const auto& a : args) line += a + " ";
        EXPECT_EQ(r.exit_code, 2) << line;
        EXPECT_NE(r.err.find("usage:"), std::string::npos) << line;
        EXPECT_TRUE(ends_with(r.err, kUsageTail)) << r.err;
        EXPECT_EQ(r.out, "") << line;
    }
}

TEST(Programs, ThreadsComeFromTheEnvironmentWithinTheirRange) {
    struct Case {
        const char* value;
        int exit_code;
    };
    // An empty value counts as no request and is accepted. 0 and 65 lie just outside the range on
    // either side, and "two" is no number at all.
    const Case cases[] = {{"1", 0}, {"64", 0}, {"", 0}, {"0", 2}, {"65", 2}, {"two", 2}};
    ScratchDir dir;
    write_file(dir.path("a.iso"), small_iso());
    for (const Program& p : programs()) {
        for (const Case& c : cases) {
            RunOptions o;
            o.env = {std::string("ORVANEL_THREADS=") + c.value};
            // The runs share the destination b, so each successful one after the first also
            // replaces an existing file.
            RunResult r = run(p.compress(dir.path("a.iso"), dir.path("b")), o);
            SCOPED_TRACE(std::string(p.name) + " ORVANEL_THREADS=" + c.value);
            EXPECT_EQ(r.exit_code, c.exit_code) << r.err;
            if (c.exit_code == 2) {
                EXPECT_NE(r.err.find("ORVANEL_THREADS must be a whole number from 1 to 64"),
                          std::string::npos)
                    << r.err;
            }
        }
    }
}

TEST(Programs, RoundTripNamesWithBlanksQuotesDashesAndNonAsciiLetters) {
    const std::string names[] = {"with blank.iso", "with \"double\" quotes.iso",
                                 "-leading dash.iso", "Überspiel ñandú 日本.iso"};
    for (const Program& p : programs()) {
        for (const std::string& name : names) {
            SCOPED_TRACE(std::string(p.name) + " " + name);
            ScratchDir dir;
            write_file(dir.path(name), small_iso());
            // The programs get relative names, while the test reads the result back by its full
            // path.
            std::string packed = dir.path("-packed " + name), back = dir.path("-back " + name);
            // Relative names that start with a dash, as a user might type them.
            ASSERT_EQ(chdir(dir.path("").c_str()), 0);
            // Names such as "-packed with blank.iso" stand where a file name is expected and must
            // not be taken for options.
            RunResult c = run(p.compress(name, "-packed " + name));
            ASSERT_EQ(c.exit_code, 0) << c.err;
            RunResult d = run(p.decompress("-packed " + name, "-back " + name));
            ASSERT_EQ(d.exit_code, 0) << d.err;
            // The four outputs are joined, so that one comparison covers both streams of both
            // runs.
            EXPECT_EQ(c.out + c.err + d.out + d.err, "");  // nothing printed on success
            EXPECT_EQ(read_file(back), small_iso());
            // The working folder belongs to the whole test process, so it is moved out of the
            // scratch folder before dir goes out of scope.
            ASSERT_EQ(chdir("/"), 0);
        }
    }
}

TEST(Programs, RefuseADestinationThatIsTheSourceItself) {
    for (const Program& p : programs()) {
        ScratchDir dir;
        std::string src = dir.path("a.iso");
        write_file(src, small_iso());
        // A hard link gives the same file a second name. Comparing paths, even resolved ones,
        // would not show that b.iso is the source; "./a.iso" is the simpler case of one path
        // spelled in two ways.
        ASSERT_EQ(link(src.c_str(), dir.path("b.iso").c_str()), 0);
        for (const std::string& dst : {src, dir.path("./a.iso"), dir.path("b.iso")}) {
            RunResult r = run(p.compress(src, dst));
            EXPECT_EQ(r.exit_code, 1) << p.name;
            EXPECT_NE(r.err.find("source file itself"), std::string::npos) << r.err;
        }
        // Checked after all three attempts: opening the destination for writing before the
        // comparison would have emptied the source.
        EXPECT_EQ(read_file(src), small_iso());
    }
}

// Destinations that are not regular files, made in the scratch folder as
// `name`; make() returns false where this machine does not allow one (a
// device node needs root). `type` is the file type the name must keep.
struct SpecialFile {
    const char* name;
    std::function<bool(const ScratchDir&)> make;
    // For the link to a FIFO this is the link's own type, because the tests look with lstat. The
    // word in says names what the link leads to.
    mode_t type;
    const char* says;
};

std::vector<SpecialFile> special_files() {
    auto fifo = [](const std::string& p) { return mkfifo(p.c_str(), 0644) == 0; };
    return {
        {"fifo", [=](const ScratchDir& d) { return fifo(d.path("fifo")); }, S_IFIFO, "FIFO"},
        {"link to fifo",
         [=](const ScratchDir& d) {
             return fifo(d.path("target")) &&
                    symlink("target", d.path("link to fifo").c_str()) == 0;
         },
         S_IFLNK, "FIFO"},
        {"folder", [](const ScratchDir& d) { return mkdir(d.path("folder").c_str(), 0755) == 0; },
         S_IFDIR, "folder"},
        {"socket",
         [](const ScratchDir& d) {
             sockaddr_un a{};
             a.sun_family = AF_UNIX;
             std::string p = d.path("socket");
             // sun_path is a small fixed array and the path needs room for a closing zero, which
             // a{} has already put there. A scratch folder with a longer path makes this case
             // skipped, not failed.
             if (p.size() >= sizeof a.sun_path) return false;
             std::copy(p.begin(), p.end(), a.sun_path);
             int s = socket(AF_UNIX, SOCK_STREAM, 0);
             bool made = s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
             // bind has already created the socket's name in the folder, and closing the
             // descriptor does not remove it.
             if (s >= 0) close(s);
             return made;
         },
         S_IFSOCK, "socket"},
        // A null device of our own: the system's /dev/null is never put at risk.
        {"device",
         [](const ScratchDir& d) {
             return mknod(d.path("device").c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0;
         },
         S_IFCHR, "device"},
    };
}

TEST(Programs, RefuseADestinationThatIsNotARegularFile) {
    for (const Program& p : programs()) {
        for (const SpecialFile& f : special_files()) {
            SCOPED_TRACE(std::string(p.name) + " to a " + f.name);
            ScratchDir dir;
            write_file(dir.path("a.iso"), small_iso());
            // A good packed file is made first, so that the destination is the one thing wrong in
            // the decompression below.
            ASSERT_EQ(run(p.compress(dir.path("a.iso"), dir.path("a.packed"))).exit_code, 0);
            // A kind of file that cannot be made here is noted in the output and skipped, so the
            // test still passes without root.
            if (!f.make(dir)) {
                std::printf("note: cannot make a %s here; not tested\n", f.name);
                continue;
            }
            std::vector<std::string> before = dir.list();
            // The listings are sorted because a folder has no fixed order of its own.
            std::sort(before.begin(), before.end());
            struct stat was {};
            // lstat does not follow links, so for "link to fifo" it is the link itself that must
            // survive.
            ASSERT_EQ(lstat(dir.path(f.name).c_str(), &was), 0);
            for (const Args& args : {p.compress(dir.path("a.iso"), dir.path(f.name)),
                                     p.decompress(dir.path("a.packed"), dir.path(f.name))}) {
                RunResult r = run(args);
                EXPECT_EQ(r.exit_code, 1) << r.err;
                EXPECT_EQ(r.err.rfind(std::string(p.name) + ": \"" + dir.path(f.name) + "\": ", 0),
                          0u)
                    << r.err;
                EXPECT_NE(r.err.find(std::string(f.says)), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
                struct stat now {};
                ASSERT_EQ(lstat(dir.path(f.name).c_str(), &now), 0);
                EXPECT_EQ(now.st_mode & S_IFMT, f.type);  // still what it was
                // The type alone would not show that the file had been removed and made anew; the
                // inode number helps to tell.
                EXPECT_EQ(now.st_ino, was.st_ino);
                std::vector<std::string> after = dir.list();
                std::sort(after.begin(), after.end());
                EXPECT_EQ(after, before);  // nothing new beside it
            }
        }
    }
}

// A FIFO as the source must be refused at once, not waited on for a writer.
TEST(Programs, RefuseASourceThatIsNotARegularFile) {
    RunOptions o;
    // Opening a FIFO for reading waits until someone opens it for writing, which nobody does here.
    // The limit turns that wait into a failed test.
    o.hang_limit_seconds = 20;
    for (const Program& p : programs()) {
        for (const SpecialFile& f : special_files()) {
            SCOPED_TRACE(std::string(p.name) + " from a " + f.name);
            ScratchDir dir;
            if (!f.make(dir)) {
                std::printf("note: cannot make a %s here; not tested\n", f.name);
                continue;
            }
            std::vector<std::string> before = dir.list();
            std::sort(before.begin(), before.end());
            // Both directions are tried. Decompression too must complain of the file's type, not
            // of a format it cannot recognise.
            for (const Args& args : {p.compress(dir.path(f.name), dir.path("out")),
                                     p.decompress(dir.path(f.name), dir.path("out"))}) {
                RunResult r = run(args, o);
                EXPECT_EQ(r.signal, 0) << "the program hung";
                EXPECT_EQ(r.exit_code, 1) << r.err;
                EXPECT_EQ(r.err.rfind(std::string(p.name) + ": \"" + dir.path(f.name) + "\": ", 0),
                          0u)
                    << r.err;
                EXPECT_NE(r.err.find(std::string(f.says)), std::string::npos) << r.err;
                EXPECT_NE(r.err.find("not a regular file"), std::string::npos) << r.err;
                std::vector<std::string> after = dir.list();
                std::sort(after.begin(), after.end());
                EXPECT_EQ(after, before);
            }
        }
    }
}

// A name the folder cannot hold is refused before the work: the damaged
// source of the decompression is never read, so its damage is not what the
// message names.
TEST(Programs, RefuseADestinationNameTooLongForItsFolderBeforeAnyWork) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        ScratchDir dir;
        write_file(dir.path("a.iso"), small_iso());
        ASSERT_EQ(run(p.compress(dir.path("a.iso"), dir.path("a.packed"))).exit_code, 0);
        Bytes damaged = read_file(dir.path("a.packed"));
        // Half of a good file is certain to be short of data, so a program that read it before
        // checking the destination would complain of the source instead.
        damaged.resize(damaged.size() / 2);
        write_file(dir.path("damaged"), damaged);
        const long most = pathconf(dir.path("").c_str(), _PC_NAME_MAX);
        ASSERT_GT(most, 0);
        // One byte over the limit: where a name may have 255 bytes, this one has 256.
        const std::string too_long = dir.path(std::string(size_t(most) + 1, 'x'));
        for (const Args& args : {p.compress(dir.path("a.iso"), too_long),
                                 p.decompress(dir.path("damaged"), too_long)}) {
            RunResult r = run(args);
            EXPECT_EQ(r.exit_code, 1) << r.err;
            EXPECT_EQ(r.err.rfind(std::string(p.name) + ": \"" + too_long + "\": ", 0), 0u)
                << r.err;
            // The message must name the destination and its length for both command lines, the
            // sound source and the damaged one alike.
            EXPECT_NE(r.err.find("too long for its folder"), std::string::npos) << r.err;
            std::vector<std::string> files = dir.list();
            std::sort(files.begin(), files.end());
            EXPECT_EQ(files, (std::vector<std::string>{"a.iso", "a.packed", "damaged"}));
        }
        // The longest name the folder holds is still written.
        const std::string longest = dir.path(std::string(size_t(most), 'y'));
        // A temporary name made by adding to the destination's name would be too long for the
        // folder here, and the run has to succeed all the same.
        EXPECT_EQ(run(p.decompress(dir.path("a.packed"), longest)).exit_code, 0);
        EXPECT_EQ(read_file(longest), small_iso());
    }
}

TEST(ProgressLine, PrintsItsTextsAndReadsThemBack) {
    // The texts as the programs print them.
    EXPECT_EQ(progress_line(47, 12.3, progress_time_left(5)),
              " 47%     12.3 MB/s  0:05 left       ");
    // The three expected lines are 36 characters long: the text at the end is filled up with
    // blanks to 16. A shorter line thus covers the whole of a longer one when it is written over
    // it.
    EXPECT_EQ(progress_line(0, 0, kProgressTimeUnknown), "  0%      0.0 MB/s  --:-- left      ");
    // 3723.4 seconds are one hour, two minutes and 3.4 seconds, printed as 1:02:03. The speed is
    // rounded to one decimal, 1234.56 to 1234.6.
    EXPECT_EQ(progress_line(100, 1234.56, progress_done_in(3723.4)),
              "100%   1234.6 MB/s  done in 1:02:03 ");
    const std::pair<double, const char*> clocks[] = {
        {0.4, "0:00"}, {59.5, "1:00"}, {754, "12:34"}, {3599.4, "59:59"}, {36000, "10:00:00"}};
    // Seconds are rounded to the nearest whole one before they are split, so 59.5 becomes 1:00 and
    // not 0:60. Hours appear only when there are some: 3599.4 is still 59:59.
    for (const auto& [seconds, text] : clocks) EXPECT_EQ(progress_clock(seconds), text);

    // Whatever a program prints reads back as what it said.
    for (int percent : {0, 9, 47, 100})
        for (double speed : {0.0, 80.54, 123456.7})
            for (const std::string& tail : {std::string(kProgressTimeUnknown),
                                            progress_time_left(3723), progress_done_in(7)}) {
                const std::string line = progress_line(percent, speed, tail);
                const std::optional<ProgressReading> reading = read_progress_line(line);
                ASSERT_TRUE(reading) << line;
                EXPECT_EQ(reading->percent, percent) << line;
                // The tail comes back without the blanks that filled up the line.
                EXPECT_EQ(reading->tail, tail) << line;
            }
}

TEST(ProgressLine, TakesNoOtherLine) {
    // The lines that are refused each miss the form by a little: another unit, a decimal point
    // with no digit after it, more than 100 percent, too many digits, a blank before the percent
    // sign, or no text at the end. Blanks and tabs around a line, and a speed without decimals,
    // are accepted.
    const struct {
        const char* line;
        int percent;  // -1: not a progress line
        const char* tail;
    } cases[] = {
        {"100%    250.0 MB/s  done in 0:07", 100, "done in 0:07"},
        {"\t3% 80 MB/s  1:02:03 left \t", 3, "1:02:03 left"},
        {"ciso.exe: compressing \"Game Disc.iso\"", -1, ""},
        {"47% done", -1, ""},
        {" 47%     12.3 MiB/s  0:05 left", -1, ""},
        {" 47%     12.MB/s  0:05 left", -1, ""},
        {"150%      1.0 MB/s  0:01 left", -1, ""},
        {"0047%      1.0 MB/s  0:01 left", -1, ""},
        {" 47 %     12.3 MB/s  0:05 left", -1, ""},
        {" 47%     12.3 MB/s", -1, ""},
        {" 47%     12.3 MB/s   ", -1, ""},
        {"", -1, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        const std::optional<ProgressReading> reading = read_progress_line(c.line);
        ASSERT_EQ(reading.has_value(), c.percent >= 0);
        // A line that was rightly refused has no reading to compare, and the optional must not be
        // dereferenced.
        if (!reading) continue;
        EXPECT_EQ(reading->percent, c.percent);
        EXPECT_EQ(reading->tail, c.tail);
    }
}

// What a program printed on standard error, taken apart at each carriage
// return and line feed and read as the window reads it. Every part must be
// a progress line.
std::vector<ProgressReading> progress_readings(const std::string& err) {
    std::vector<ProgressReading> readings;
    for (size_t begin = 0; begin < err.size();) {
        size_t end = err.find_first_of("\r\n", begin);
        // Text after the last separator counts as a part too. begin then becomes size + 1, which
        // ends the loop.
        if (end == std::string::npos) end = err.size();
        const std::string part = err.substr(begin, end - begin);
        begin = end + 1;
        // A line feed straight after a carriage return, or a return at the very start, leaves an
        // empty part that says nothing.
        if (part.empty()) continue;
        const std::optional<ProgressReading> reading = read_progress_line(part);
        // ASSERT_TRUE cannot be used in a function that returns a value, so the failure is
        // recorded here and the next line keeps the empty optional from being read.
        EXPECT_TRUE(reading) << "not a progress line: \"" << part << "\"";
        if (reading) readings.push_back(*reading);
    }
    return readings;
}

TEST(Programs, ProgressOnlyWhenAskedFor) {
    for (const Program& p : programs()) {
        ScratchDir dir;
        write_file(dir.path("a.iso"), small_iso());
        // Standard error is captured and so is no terminal. Without the variable nothing may
        // appear there.
        RunResult quiet = run(p.compress(dir.path("a.iso"), dir.path("b")));
        EXPECT_EQ(quiet.err, "");
        RunOptions o;
        o.env = {"ORVANEL_PROGRESS=1"};
        RunResult loud = run(p.compress(dir.path("a.iso"), dir.path("c")), o);
        EXPECT_EQ(loud.exit_code, 0);
        EXPECT_NE(loud.err.find('\r'), std::string::npos) << p.name;
        // Updates are separated by carriage returns, and the single line feed comes at the very
        // end.
        EXPECT_EQ(lines(loud.err), 1u) << loud.err;  // one line rewritten in place
        EXPECT_EQ(loud.err.back(), '\n');
        const std::vector<ProgressReading> readings = progress_readings(loud.err);
        ASSERT_FALSE(readings.empty()) << p.name;
        EXPECT_EQ(readings.back().percent, 100) << loud.err;
        EXPECT_EQ(readings.back().tail.rfind("done in ", 0), 0u) << loud.err;
    }
}

// A damaged input: how to make it from a good compressed file, and what the
// message must say.
struct Damage {
    const char* name;
    // Changes the bytes of a good compressed file in place. It gets a fresh copy for each damage,
    // so the damages do not add up.
    std::function<void(Bytes&)> apply;
    const char* says;
};

std::vector<Damage> cso_damage() {
    // The index follows a header of 24 bytes with 4 bytes an entry, so entry 3 lies at 36. A file
    // cut to 40 bytes keeps four entries.
    auto entry = [](size_t i) { return 24 + 4 * i; };
    // The decreasing index puts entry 3 fifty bytes before entry 2. The absurd size sets the upper
    // half of the 64-bit image size, giving 2^62 bytes; the index for that cannot be in the file,
    // hence "truncated".
    return {
        {"zero-length file", [](Bytes& b) { b.clear(); }, "not a CSO image"},
        {"wrong magic", [](Bytes& b) { b[1] = 'X'; }, "not a CSO image"},
        {"truncated header", [](Bytes& b) { b.resize(10); }, "truncated"},
        {"truncated index", [](Bytes& b) { b.resize(40); }, "truncated"},
        {"truncated data", [](Bytes& b) { b.resize(b.size() - 100); }, "truncated"},
        {"decreasing index", [=](Bytes& b) { put_le32(b, entry(3), le32(b, entry(2)) - 50); },
         "bad index"},
        {"index past the end", [=](Bytes& b) { put_le32(b, entry(5), 0x7ffffff0); },
         "past the end"},
        {"index into the header", [=](Bytes& b) { put_le32(b, entry(0), 4); }, "bad index"},
        {"corrupt compressed data",
         [](Bytes& b) {
             // A compressed block is looked up because a plain one has no stream to break: changed
             // bytes in it would simply be copied out.
             size_t at = le32(b, 24 + 4 * first_compressed_cso_block(b));
             for (size_t k = 0; k < 40; ++k) b[at + k] ^= 0xff;
         },
         "is corrupt"},
        {"a block that inflates to the wrong size",
         [](Bytes& b) {
             // The stream put here is valid in itself, so the decoder reports no corruption. What
             // must be noticed is that it yields five bytes where a whole block is due.
             size_t at = le32(b, 24 + 4 * first_compressed_cso_block(b));
             const uint8_t stored_five_bytes[] = {0x01, 0x05, 0x00, 0xfa, 0xff,
                                                  'h',  'e',  'l',  'l',  'o'};
             std::copy(std::begin(stored_five_bytes), std::end(stored_five_bytes),
                       b.begin() + long(at));
         },
         "fewer bytes"},
        {"absurd image size", [](Bytes& b) { put_le32(b, 12, 0x40000000); }, "truncated"},
        {"unknown version", [](Bytes& b) { b[20] = 2; }, "not supported"},
    };
}

std::vector<Damage> dax_damage() {
    // Frame table offsets of a DAX of F frames: positions at 32, lengths at 32 + 4F.
    auto frames = [](const Bytes& b) { return (le32(b, 4) + 8191) / 8192; };
    // Offset 36 is the position of frame 1. A position near 4 GiB lies past the end of the file,
    // and 8 lies inside the header, where no frame can be.
    return {
        {"zero-length file", [](Bytes& b) { b.clear(); }, "not a DAX image"},
        {"wrong magic", [](Bytes& b) { b[0] = 'd'; }, "not a DAX image"},
        {"truncated header", [](Bytes& b) { b.resize(20); }, "truncated"},
        {"truncated tables", [](Bytes& b) { b.resize(40); }, "truncated"},
        {"truncated data", [](Bytes& b) { b.resize(b.size() - 10); }, "truncated"},
        {"frame past the end", [](Bytes& b) { put_le32(b, 36, 0xfffffff0u); }, "past the end"},
        {"frame inside the tables", [](Bytes& b) { put_le32(b, 36, 8); }, "bad frame table"},
        {"corrupt compressed data",
         [=](Bytes& b) { b[le32(b, 32) + 20] ^= 0xff, b[le32(b, 32) + 21] ^= 0xff; }, "is corrupt"},
        {"a frame that inflates to the wrong size",
         [=](Bytes& b) {
             // A zlib stream of the five bytes "hello" in place of frame 0.
             const uint8_t z[] = {0x78, 0x01, 0x01, 0x05, 0x00, 0xfa, 0xff, 'h',
                                  'e',  'l',  'l',  'o',  0x06, 0x2c, 0x02, 0x15};
             std::copy(std::begin(z), std::end(z), b.begin() + long(le32(b, 32)));
             // The length of a DAX frame is kept in a table of its own, two bytes each with the
             // low byte first. Frame 0's entry must shrink to the 16 bytes of the new stream along
             // with the data.
             b[32 + 4 * frames(b)] = sizeof z, b[33 + 4 * frames(b)] = 0;
         },
         "fewer bytes"},
        {"NC area outside the image",
         [=](Bytes& b) {
             // With a count of 1 the altered area is the one that is read. Its first frame,
             // 1000000, is far outside an image of 128 frames.
             put_le32(b, 12, 1);
             put_le32(b, 32 + 6 * frames(b), 1000000);
         },
         "NC"},
        {"absurd image size", [](Bytes& b) { put_le32(b, 4, 0xffffffffu); }, "truncated"},
        {"unknown version", [](Bytes& b) { put_le32(b, 8, 7); }, "not supported"},
    };
}

std::vector<Damage> jso_damage() {
    // The header is 48 bytes with 4-byte index entries after it, so entry 4 lies at 64. A file cut
    // to 60 bytes keeps three entries.
    auto entry = [](size_t i) { return 48 + 4 * i; };
    // For "MD5 mismatch" one bit of the stored digest is flipped and the data are left alone: each
    // block still decompresses well, and only the check over the whole image can fail.
    return {
        {"zero-length file", [](Bytes& b) { b.clear(); }, "not a JSO image"},
        {"wrong magic", [](Bytes& b) { b[3] = 'X'; }, "not a JSO image"},
        {"truncated header", [](Bytes& b) { b.resize(30); }, "truncated"},
        {"truncated index", [](Bytes& b) { b.resize(60); }, "truncated"},
        {"truncated data", [](Bytes& b) { b.resize(b.size() - 1); }, "truncated"},
        {"decreasing index", [=](Bytes& b) { put_le32(b, entry(4), le32(b, entry(3)) - 1); },
         "bad index"},
        {"index past the end", [=](Bytes& b) { put_le32(b, entry(6), 0xfffffff0u); },
         "past the end"},
        {"index into the header", [=](Bytes& b) { put_le32(b, entry(0), 40); }, "bad index"},
        {"corrupt compressed data",
         [=](Bytes& b) {
             // Entry 0 of the index is the position of block 0, so the damage falls on the start
             // of its stream.
             for (size_t k = 0; k < 64; ++k) b[le32(b, entry(0)) + k] ^= 0x55;
         },
         "is corrupt"},
        {"a block that decompresses to the wrong size",
         [=](Bytes& b) {
             // An LZO1X stream of one byte at the start of block 0's room.
             static const uint8_t one[1] = {'A'};
             std::vector<unsigned char> work(LZO1X_1_MEM_COMPRESS);
             // 64 bytes are plenty for the stream of a single byte, even though LZO may make such
             // short data longer.
             Bytes stream(64);
             lzo_uint len = 0;
             // The library must be initialised before its other functions are used.
             lzo_init();
             lzo1x_1_compress(one, 1, stream.data(), &len, work.data());
             // The new stream must fit between the positions of blocks 0 and 1, or it would
             // overwrite the next block and the failure could come from there.
             ASSERT_LE(len, le32(b, entry(1)) - le32(b, entry(0)));
             std::copy(stream.begin(), stream.begin() + long(len),
                       b.begin() + long(le32(b, entry(0))));
         },
         "fewer bytes"},
        {"MD5 mismatch", [](Bytes& b) { b[16] ^= 1; }, "MD5"},
        {"unknown method", [](Bytes& b) { b[10] = 7; }, "not supported"},
        {"absurd image size", [](Bytes& b) { put_le32(b, 12, 0xffffffffu); }, "truncated"},
    };
}

// Runs a command that must fail and checks all that a user would see of it. named is the path the
// message has to quote: the source when the input is bad, the destination when writing fails. The
// function itself creates "out" in dir, so expected_files has to list it.
void expect_clean_failure(const Program& p, const Args& args, const std::string& named,
                          const char* says, ScratchDir& dir,
                          const std::vector<std::string>& expected_files,
                          const RunOptions& o = {}) {
    // The destination exists beforehand with known content, so a program that opened or replaced
    // it too early is found out.
    const Bytes keep = {'k', 'e', 'e', 'p'};
    write_file(dir.path("out"), keep);
    RunResult r = run(args, o);
    EXPECT_EQ(r.exit_code, 1) << r.err;
    // One line feed: a failure is told in a single message, with no usage text or second complaint
    // after it.
    EXPECT_EQ(lines(r.err), 1u) << r.err;
    EXPECT_EQ(r.err.rfind(std::string(p.name) + ": \"" + named + "\": ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(says), std::string::npos) << r.err;
    if (std::string(p.name) == "daxcr.exe") {
        EXPECT_EQ(r.err.find("block"), std::string::npos) << "DAX has frames: " << r.err;
    }
    EXPECT_EQ(read_file(dir.path("out")), keep);  // an existing destination is untouched
    // Both lists are sorted copies, so callers may name the files in whatever order they like.
    std::vector<std::string> files = dir.list(), expected = expected_files;
    std::sort(files.begin(), files.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(files, expected);  // no partial file left beside it
}

TEST(Programs, DamagedInputsFailCleanly) {
    // In the order of programs(): table k holds the damages for program k.
    const std::vector<Damage> tables[] = {cso_damage(), dax_damage(), jso_damage()};
    const std::vector<Program> progs = programs();
    for (size_t k = 0; k < progs.size(); ++k) {
        const Program& p = progs[k];
        ScratchDir dir;
        write_file(dir.path("a.iso"), generate_iso(1u << 20, 32).bytes);
        ASSERT_EQ(run(p.compress(dir.path("a.iso"), dir.path("good"))).exit_code, 0);
        const Bytes good = read_file(dir.path("good"));
        for (const Damage& d : tables[k]) {
            SCOPED_TRACE(std::string(p.name) + ": " + d.name);
            // Each damage starts from the good file again, so the message can be traced to that
            // one change.
            Bytes bad = good;
            d.apply(bad);
            write_file(dir.path("in"), bad);
            expect_clean_failure(p, p.decompress(dir.path("in"), dir.path("out")), dir.path("in"),
                                 d.says, dir, {"a.iso", "good", "in", "out"});
        }
    }
}

TEST(Programs, MissingFilesAndFoldersFailCleanly) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        ScratchDir dir;
        // The destination already exists here, and a missing source must not cost the user that
        // file.
        expect_clean_failure(p, p.decompress(dir.path("none"), dir.path("out")), dir.path("none"),
                             "no such file", dir, {"out"});
        ASSERT_EQ(mkdir(dir.path("folder").c_str(), 0755), 0);
        expect_clean_failure(p, p.decompress(dir.path("folder"), dir.path("out")),
                             dir.path("folder"), "folder", dir, {"folder", "out"});
        // Compression is tried as well, since it has no format check that could stop a folder by
        // accident.
        expect_clean_failure(p, p.compress(dir.path("folder"), dir.path("out")), dir.path("folder"),
                             "folder", dir, {"folder", "out"});
    }
}

// A name with a newline or a terminal's escape sequence in it cannot break
// the one line of a message, nor act on the terminal.
TEST(Programs, FileNamesInMessagesStayOnOneLine) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        ScratchDir dir;
        const std::string name = "two\nlines \x1b[2J.iso";
        // Three bytes are too few for a header in any of the formats, so the decompression fails
        // with a message that has to quote the name.
        write_file(dir.path(name), {'n', 'o', 't'});
        // In the message the line feed appears as a backslash and an n, and the escape character
        // as \x1b in four characters. In the folder the file keeps its raw name, which is why the
        // list of files uses name.
        expect_clean_failure(p, p.decompress(dir.path(name), dir.path("out")),
                             dir.path("two\\nlines \\x1b[2J.iso"), "truncated", dir, {name, "out"});
    }
}

TEST(Programs, AFullDiskFailsCleanly) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        ScratchDir dir;
        write_file(dir.path("a.iso"), generate_iso(2u << 20, 33).bytes);
        RunOptions limit;
        // 256 KiB, while the image has 2 MiB. The packed file has to come out larger than the
        // limit as well, or the compression would succeed.
        limit.file_size_limit = 256 << 10;
        expect_clean_failure(p, p.compress(dir.path("a.iso"), dir.path("out")), dir.path("out"),
                             "size limit", dir, {"a.iso", "out"}, limit);
        // The packed file is made without the limit, so that the decompression below has a whole
        // source and fails on its own output.
        ASSERT_EQ(run(p.compress(dir.path("a.iso"), dir.path("packed"))).exit_code, 0);
        expect_clean_failure(p, p.decompress(dir.path("packed"), dir.path("out")), dir.path("out"),
                             "size limit", dir, {"a.iso", "packed", "out"}, limit);
    }
}

// Starts a program with progress on a pipe, sends `sig` once the first
// progress line shows that the work has begun (the destination's temporary
// file exists by then; `before` runs just before the signal is sent), and
// returns what it printed and its wait status. Core dumps are off.
std::pair<std::string, int> run_until_progress_then(const Args& args, int sig, const Args& env = {},
                                                    const std::function<void()>& before = {}) {
    // The child writes its standard error into err[1] and the parent reads it from err[0].
    int err[2];
    if (pipe(err) != 0) return {"", -1};
    pid_t pid = fork();
    if (pid == 0) {
        dup2(err[1], 2);
        setenv("ORVANEL_PROGRESS", "1", 1);
        // A single worker makes the run last longer, so the signal arrives while there is still
        // work to do.
        setenv("ORVANEL_THREADS", "1", 1);
        // The settings of the caller come last and can replace the two above. putenv keeps the
        // pointer it is given, which is fine here as env lives on until execv takes over.
        for (const std::string& setting : env) putenv(const_cast<char*>(setting.c_str()));
        const rlimit no_core = {0, 0};
        setrlimit(RLIMIT_CORE, &no_core);
        std::vector<char*> argv;
        for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
        // execv finds the end of the arguments by this null pointer.
        argv.push_back(nullptr);
        execv(argv[0], argv.data());
        // Reached only if execv failed. _exit ends the child without running the exit handlers it
        // shares with the test process.
        _exit(127);
    }
    // While the parent held this end open, its reads would never come to the end of the file, and
    // the last loop would wait for ever.
    close(err[1]);
    char c = 0;
    std::string said;
    // Reads one byte at a time and stops at the first percent sign. If the program ends before it
    // prints one, the read returns 0 and the loop ends too.
    while (read(err[0], &c, 1) == 1) {
        said += c;
        if (c == '%') break;
    }
    // The program has not been signalled yet, so a caller can look at the folder here as it is in
    // the middle of a run.
    if (before) before();
    kill(pid, sig);
    int status = 0;
    // The program has ended once this returns, so the remaining output can be read up to the end
    // of the pipe.
    waitpid(pid, &status, 0);
    while (read(err[0], &c, 1) == 1) said += c;
    close(err[0]);
    return {said, status};
}

const Bytes& large_iso() {
    // 48 MiB take long enough that a run can be caught at work. Built once, as the tests below use
    // it many times.
    static const Bytes iso = generate_iso(48u << 20, 34).bytes;
    return iso;
}

// A run long enough to report on its way: what it prints is read as the
// window reads it, rising to 100 % with the time left on the way.
TEST(Programs, TheProgressLineRisesToOneHundredAsTheWindowReadsIt) {
    ScratchDir dir;
    write_file(dir.path("a.iso"), large_iso());
    RunOptions o;
    o.env = {"ORVANEL_PROGRESS=1", "ORVANEL_THREADS=1"};
    const RunResult r = run({ciso_exe(), "9", dir.path("a.iso"), dir.path("b.cso")}, o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    const std::vector<ProgressReading> readings = progress_readings(r.err);
    // The start, at least one on the way, the end.
    ASSERT_GE(readings.size(), 3u) << r.err;
    for (size_t i = 1; i < readings.size(); ++i)
        EXPECT_LE(readings[i - 1].percent, readings[i].percent) << r.err;
    // The first report comes before any speed is known: 0 percent, with dashes in place of the
    // time.
    EXPECT_EQ(readings.front().percent, 0);
    EXPECT_EQ(readings.front().tail, kProgressTimeUnknown);
    // From the second reading to the last but one. Writing i + 1 < size() avoids a subtraction
    // that would wrap for an empty list.
    for (size_t i = 1; i + 1 < readings.size(); ++i)
        EXPECT_TRUE(ends_with(readings[i].tail, " left")) << readings[i].tail;
    EXPECT_EQ(readings.back().percent, 100);
    EXPECT_EQ(readings.back().tail.rfind("done in ", 0), 0u) << r.err;
}

TEST(Programs, AnInterruptedRunLeavesNoPartialFile) {
    ScratchDir dir;
    write_file(dir.path("a.iso"), large_iso());
    auto [said, status] =
        run_until_progress_then({ciso_exe(), "9", dir.path("a.iso"), dir.path("b.cso")}, SIGTERM);
    EXPECT_EQ(said.back(), '\n');  // the progress line is ended
    // The run must end by the signal itself, not by exit with some status, so that whoever started
    // it can see that it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
    EXPECT_EQ(dir.list(), std::vector<std::string>{"a.iso"});
}

// Where the file system has no unnamed files, the temporary file has a name
// from the start: every signal that would end the program and can be
// caught removes it first, and the program still ends by that signal.
TEST(Programs, EverySignalThatEndsARunRemovesItsNamedTemporaryFile) {
    ScratchDir dir;
    write_file(dir.path("a.iso"), large_iso());
    // SIGSEGV, SIGBUS and SIGABRT are sent from outside like the others here. They show that the
    // clean-up runs and the signal still ends the program, without a real fault being needed.
    const int signals[] = {SIGHUP,  SIGINT,  SIGQUIT, SIGTERM,   SIGUSR1, SIGUSR2,
                           SIGALRM, SIGPOLL, SIGPROF, SIGVTALRM, SIGXCPU, SIGPWR,
                           SIGSEGV, SIGABRT, SIGBUS,  SIGRTMIN,  SIGRTMAX};
    for (int sig : signals) {
        SCOPED_TRACE(strsignal(sig));
        std::vector<std::string> during;
        // The variable asks for a named temporary file even where the file system could do
        // without. The listing is taken just before the signal, while that file must exist.
        auto [said, status] = run_until_progress_then(
            {jiso_exe(), "-c", "-l", "9", "-i", dir.path("a.iso"), "-o", dir.path("b.jso")}, sig,
            {"ORVANEL_NAMED_TEMPORARY=1"}, [&] { during = dir.list(); });
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << said;
        // Without this check the test would also pass if there had been no named file to remove.
        ASSERT_EQ(during.size(), 2u);  // the image and the temporary file
        // The temporary name is the destination's with a dot before it and ".part-" after it; what
        // follows that is not checked.
        EXPECT_TRUE(std::any_of(during.begin(), during.end(), [](const std::string& name) {
            return name.rfind(".b.jso.part-", 0) == 0;
        }));
        EXPECT_EQ(dir.list(), std::vector<std::string>{"a.iso"});
    }
}

// SIGKILL cannot be caught: only a temporary file without a name leaves
// nothing behind. An existing destination stays as it was.
TEST(Programs, AKilledRunLeavesNothingInTheFolder) {
    for (const Program& p : programs()) {
        for (bool existed : {false, true}) {
            SCOPED_TRACE(std::string(p.name) + (existed ? " over an existing file" : ""));
            ScratchDir dir;
            write_file(dir.path("a.iso"), large_iso());
            if (existed) write_file(dir.path("b"), {'o', 'l', 'd'});
            std::vector<std::string> before = dir.list();
            std::sort(before.begin(), before.end());
            // No request for a named temporary file here, so the programs are free to use one
            // without a name.
            auto [said, status] =
                run_until_progress_then(p.compress(dir.path("a.iso"), dir.path("b")), SIGKILL);
            // A percent sign shows that the work had begun. A program that failed at once would
            // also leave the folder unchanged, but would prove nothing.
            EXPECT_NE(said.find('%'), std::string::npos) << said;
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
            std::vector<std::string> after = dir.list();
            std::sort(after.begin(), after.end());
            EXPECT_EQ(after, before);
            if (existed) {
                EXPECT_EQ(read_file(dir.path("b")), (Bytes{'o', 'l', 'd'}));
            }
        }
    }
}

// The calls a program made, as the sync spy wrote them: "what name" a line.
struct Call {
    // what is the kind of call, such as "name", "fsync-file" or "fsync-folder", and name is the
    // path it was made for.
    std::string what, name;
};

std::vector<Call> spied_calls(const std::string& log) {
    std::vector<Call> calls;
    std::string text;
    for (uint8_t c : read_file(log)) text += char(c);
    size_t at = 0;
    while (at < text.size()) {
        // Only the first blank of a line divides it, so a path with blanks in it stays whole.
        size_t blank = text.find(' ', at), end = text.find('\n', at);
        // Stops at a line with no blank, where the blank found belongs to a later line or is
        // missing, and at a last line that was not finished.
        if (blank > end || end == std::string::npos) break;
        calls.push_back({text.substr(at, blank - at), text.substr(blank + 1, end - blank - 1)});
        at = end + 1;
    }
    return calls;
}

std::string real_path(const std::string& path) {
    char buf[PATH_MAX];
    // Resolves links in the path of the scratch folder, so that names written by the spy and names
    // made here can be compared as text. A path that cannot be resolved is returned as it came.
    return realpath(path.c_str(), buf) ? buf : path;
}

// For a power cut: the data are flushed before the destination's name is
// given to them, and the folder that holds the name after.
TEST(Programs, FlushTheDataBeforeNamingThemAndTheFolderAfter) {
    for (const Program& p : programs()) {
        for (bool existed : {false, true}) {
            // The log goes into a folder of its own, apart from the files the program works on.
            ScratchDir dir, logs;
            write_file(dir.path("a.iso"), small_iso());
            ASSERT_EQ(run(p.compress(dir.path("a.iso"), dir.path("a.packed"))).exit_code, 0);
            const std::string folder = real_path(dir.path("")), log = logs.path("calls");
            RunOptions o;
            o.env = {"LD_PRELOAD=" ORVANEL_SYNC_SPY, "ORVANEL_SPY_LOG=" + log};
            for (const Args& args : {p.compress(dir.path("a.iso"), dir.path("out")),
                                     p.decompress(dir.path("a.packed"), dir.path("out"))}) {
                SCOPED_TRACE(args[0] + " " + args[1] + (existed ? " over an existing file" : ""));
                // Each run starts without a destination, and without a log, so that no calls of
                // the run before are taken for its own.
                unlink(dir.path("out").c_str());
                unlink(log.c_str());
                if (existed) write_file(dir.path("out"), {'o', 'l', 'd'});
                RunResult r = run(args, o);
                ASSERT_EQ(r.exit_code, 0) << r.err;
                const std::vector<Call> calls = spied_calls(log);
                // The search goes backwards and so finds the last time the destination was named.
                // named is a reverse iterator: towards rend() lie the earlier calls, towards
                // rbegin() the later ones.
                auto named = std::find_if(calls.rbegin(), calls.rend(), [&](const Call& c) {
                    return c.what == "name" && real_path(c.name) == folder + "/out";
                });
                ASSERT_NE(named, calls.rend()) << "the destination was never named";
                // From the naming back to the first call. For the log "fsync-file, name,
                // fsync-folder" this range holds the name and the fsync-file before it.
                EXPECT_TRUE(std::any_of(named, calls.rend(), [&](const Call& c) {
                    return c.what == "fsync-file" && c.name.rfind(folder + "/", 0) == 0;
                })) << "the data were not flushed before the name was given";
                // The calls after the naming, which in that example is the fsync-folder alone. The
                // folder has to be flushed after it has gained the name, or the flush would not
                // cover it.
                EXPECT_TRUE(std::any_of(calls.rbegin(), named, [&](const Call& c) {
                    return c.what == "fsync-folder" && c.name == folder;
                })) << "the folder was not flushed after the name was given";
            }
        }
    }
}

// A flush that fails is a write that failed: nothing takes the name.
TEST(Programs, AFailedFlushFailsCleanly) {
    for (const Program& p : programs()) {
        SCOPED_TRACE(p.name);
        ScratchDir dir;
        write_file(dir.path("a.iso"), small_iso());
        RunOptions o;
        o.env = {"LD_PRELOAD=" ORVANEL_SYNC_SPY, "ORVANEL_SPY_FAIL_FSYNC=1"};
        // The spy makes the flush fail. The message must name the destination, and the file that
        // was there before must keep its content.
        expect_clean_failure(p, p.compress(dir.path("a.iso"), dir.path("out")), dir.path("out"),
                             "cannot write: Input/output error", dir, {"a.iso", "out"}, o);
        // The helper left its own "out" behind. With it gone, the second run shows that a failed
        // flush does not create the destination either.
        unlink(dir.path("out").c_str());
        RunResult r = run(p.compress(dir.path("a.iso"), dir.path("out")), o);
        EXPECT_EQ(r.exit_code, 1) << r.err;
        EXPECT_EQ(dir.list(), std::vector<std::string>{"a.iso"});
    }
}

// Frames of a DAX file's NC table.
std::vector<bool> nc_frames(const Bytes& dax) {
    // The image size at offset 4 is rounded up to whole frames. The areas start after the 32-byte
    // header and 6 bytes of tables per frame: at 800 for 128 frames.
    const size_t frames = (le32(dax, 4) + 8191) / 8192, count = le32(dax, 12);
    std::vector<bool> nc(frames, false);
    for (size_t k = 0; k < count; ++k) {
        uint32_t first = le32(dax, 32 + 6 * frames + 8 * k), n = le32(dax, 36 + 6 * frames + 8 * k);
        // at() throws for a frame beyond the image, so an area that reaches too far fails the test
        // instead of writing out of bounds.
        for (uint32_t f = first; f < first + n; ++f) nc.at(f) = true;
    }
    return nc;
}

// The frames that the media files touch according to the generator. With both set, kind is ignored
// and audio and video files count alike.
std::vector<bool> frames_of(const GeneratedIso& iso, isogen::Content kind, bool both) {
    std::vector<bool> frames((iso.bytes.size() + 8191) / 8192, false);
    for (const auto& f : iso.files) {
        bool media = f.content == isogen::Content::audio || f.content == isogen::Content::video;
        if (f.size == 0 || !media || (!both && f.content != kind)) continue;
        uint64_t at = uint64_t(f.sector) * 2048;
        // Runs up to the frame of the file's last byte. A file of 8193 bytes at the start of a
        // frame touches two. Empty files were skipped above, so size - 1 cannot wrap.
        for (uint64_t k = at / 8192; k <= (at + f.size - 1) / 8192; ++k) frames[size_t(k)] = true;
    }
    return frames;
}

TEST(Programs, DaxNcTableCoversExactlyTheFramesOfTheMediaFiles) {
    const GeneratedIso iso = generate_iso(6u << 20, 35, false);
    ScratchDir dir;
    write_file(dir.path("a.iso"), iso.bytes);
    using isogen::Content;
    struct Case {
        Args flags;
        // Has a meaning only where both is false.
        Content kind;
        bool both;
    };
    // -s picks audio and -v picks video. Giving both is the same as giving neither, and their
    // place before or after -a does not matter.
    const Case cases[] = {{{"-a"}, Content::audio, true},
                          {{"-a", "-v", "-s"}, Content::audio, true},
                          {{"-s", "-a"}, Content::audio, false},
                          {{"-a", "-v"}, Content::video, false}};
    for (const Case& c : cases) {
        Args args{daxcr_exe(), "-l5"};
        args.insert(args.end(), c.flags.begin(), c.flags.end());
        args.insert(args.end(), {dir.path("a.iso"), dir.path("a.dax")});
        ASSERT_EQ(run(args).exit_code, 0);
        const Bytes dax = read_file(dir.path("a.dax"));
        // A file that has NC areas carries version 1; the file made without -a at the end of the
        // test has version 0.
        EXPECT_EQ(le32(dax, 8), 1u);
        const std::vector<bool> nc = nc_frames(dax), wanted = frames_of(iso, c.kind, c.both),
                                all_media = frames_of(iso, c.kind, true);
        // nc and wanted have the same length, as both round the size of the same image up to whole
        // frames.
        for (size_t f = 0; f < nc.size(); ++f) {
            // Every wanted frame is plain; with one kind only, the other kind's
            // frames may be plain too, for not compressing below 8192 bytes.
            EXPECT_TRUE(!wanted[f] || nc[f]) << c.flags.back() << " frame " << f;
            // With both kinds wanted the match is exact, so a frame that no media file touches
            // must not be plain.
            EXPECT_TRUE(!nc[f] || (c.both ? wanted[f] : all_media[f]))
                << c.flags.back() << " frame " << f;
        }
        ASSERT_EQ(run({daxcr_exe(), "-d", dir.path("a.dax"), dir.path("b.iso")}).exit_code, 0);
        EXPECT_EQ(read_file(dir.path("b.iso")), iso.bytes);
    }
    // Without -a, -s and -v change nothing.
    ASSERT_EQ(
        run({daxcr_exe(), "-l5", "-s", "-v", dir.path("a.iso"), dir.path("plain.dax")}).exit_code,
        0);
    const Bytes dax = read_file(dir.path("plain.dax"));
    // No NC area at all, although this image has media files: it is -a that turns the table on.
    EXPECT_EQ(le32(dax, 8), 0u);
    EXPECT_EQ(le32(dax, 12), 0u);
}

}  // namespace
}  // namespace orvanel::testing
