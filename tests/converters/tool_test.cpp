// The conversion run that the three programs share, driven directly: the
// real source and destination files, with the test changing the files
// between the codec's reads.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>

#include "conversion.h"
#include "messages.h"
#include "support.h"

namespace orvanel::testing {
namespace {

// Reads through the real source and runs `change` once, right after the
// first read, as another program writing to the file would.
class ChangingSource : public codec::Source {
  public:
    ChangingSource(codec::Source& in, std::function<void()> change)
        : in_(in), change_(std::move(change)) {}
    uint64_t size() const override { return in_.size(); }
    int read_at(uint64_t offset, void* buf, size_t n) override {
        int err = in_.read_at(offset, buf, n);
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
    tool::set_program("tool_test");
    codec::Options o;
    o.threads = 1;
    ::testing::internal::CaptureStderr();
    int status = tool::run_conversion(
        source, destination, o,
        [&](codec::Source& in, codec::Sink& out, const codec::Options& options) {
            ChangingSource changing(in, change);
            return decompress ? codec::decompress(codec::Format::cso, changing, out, options)
                              : codec::compress(codec::Format::cso, changing, out, options);
        });
    return {status, ::testing::internal::GetCapturedStderr()};
}

void append(const std::string& path, size_t n) {
    int fd = open(path.c_str(), O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0);
    const Bytes more(n, 0x5a);
    ASSERT_EQ(write(fd, more.data(), n), ssize_t(n));
    close(fd);
}

std::vector<std::string> sorted(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    return names;
}

TEST(ConversionRun, ASourceThatChangesWhileItIsReadFailsAndWritesNothing) {
    struct Case {
        const char* name;
        bool decompress;
        std::function<void(const std::string& path)> change;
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
             const timespec times[2] = {{0, UTIME_OMIT}, {1000000000, 0}};
             ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
         },
         "it was modified"},
        {"an ISO replaced under its name", false,
         [](const std::string& p) {
             write_file(p + ".new", read_file(p));
             ASSERT_EQ(rename((p + ".new").c_str(), p.c_str()), 0);
         },
         "another file took its name"},
    };
    const Bytes iso = generate_iso(1u << 20, 41).bytes;
    Bytes cso;
    ASSERT_FALSE(compress(codec::Format::cso, iso, cso));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScratchDir dir;
        const std::string source = dir.path("source"), destination = dir.path("destination");
        write_file(source, c.decompress ? cso : iso);
        Outcome r = convert(source, destination, c.decompress, [&] { c.change(source); });
        EXPECT_EQ(r.status, tool::exit_failure);
        EXPECT_EQ(r.err.rfind("tool_test: \"" + source +
                                  "\": the source changed while it was read (" + c.says,
                              0),
                  0u)
            << r.err;
        EXPECT_EQ(dir.list(), std::vector<std::string>{"source"});
    }
}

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

}  // namespace
}  // namespace orvanel::testing
