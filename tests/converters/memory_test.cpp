// Peak memory of the programs on inputs that once made it grow without
// bound: a folder tree of a million records for daxcr -a, and a CSO of
// 1 MiB blocks decompressed on 64 threads. Memory is no timing: the figures
// are the same on a slow or busy machine.
#include <gtest/gtest.h>
#include <libdeflate.h>

#include <cstdio>
#include <cstring>

#include "support.h"

namespace orvanel::testing {
namespace {

// What a program may take at most, far below what the unbounded versions
// took (100 MB and more) and well above the 10-20 MB they take now: the
// child also counts the test process's own memory at the fork.
constexpr long kBoundKb = 48 * 1024;

// The test process's own resident memory, in KiB.
long own_rss_kb() {
    FILE* f = std::fopen("/proc/self/statm", "r");
    long pages = 0, resident = 0;
    if (f) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * 4;
}

TEST(Memory, DaxWalksAMillionFolderRecordsInBoundedMemory) {
    ScratchDir dir;
    // The root folder alone takes 34 MB; the image is large enough for the
    // walk to read all of it.
    write_file(dir.path("a.iso"), folder_records_iso(1000000, 72u << 20));
    RunResult r = run({daxcr_exe(), "-l1", "-a", dir.path("a.iso"), dir.path("a.dax")});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_LT(r.max_rss_kb, kBoundKb) << "the test itself holds " << own_rss_kb() << " KiB";
}

// A CSO of `blocks` blocks of 1 MiB of zeros, each a raw deflate stream.
Bytes cso_of_large_blocks(uint32_t blocks) {
    const uint32_t block = 1u << 20;
    const Bytes zeros(block, 0);
    libdeflate_compressor* c = libdeflate_alloc_compressor(9);
    Bytes stream(block);
    stream.resize(libdeflate_deflate_compress(c, zeros.data(), block, stream.data(), block));
    libdeflate_free_compressor(c);
    Bytes cso(24 + 4 * (size_t(blocks) + 1), 0);
    std::memcpy(cso.data(), "CISO", 4);
    put_le32(cso, 4, 24);
    put_le32(cso, 8, blocks * block);  // 160 MiB: the high half of the size stays 0
    put_le32(cso, 16, block);
    cso[20] = 1;
    for (uint32_t i = 0; i <= blocks; ++i) {
        put_le32(cso, 24 + 4 * size_t(i), uint32_t(cso.size()));
        if (i < blocks) cso.insert(cso.end(), stream.begin(), stream.end());
    }
    return cso;
}

TEST(Memory, ACsoOfLargeBlocksDecompressesInBoundedMemoryOnManyThreads) {
    ScratchDir dir;
    // More blocks than batches in flight on 64 threads (136).
    write_file(dir.path("a.cso"), cso_of_large_blocks(160));
    RunOptions o;
    o.env = {"ORVANEL_THREADS=64"};
    RunResult r = run({ciso_exe(), "0", dir.path("a.cso"), dir.path("a.iso")}, o);
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(read_file(dir.path("a.iso")), Bytes(size_t(160) << 20, 0));
    EXPECT_LT(r.max_rss_kb, kBoundKb) << "the test itself holds " << own_rss_kb() << " KiB";
}

}  // namespace
}  // namespace orvanel::testing
