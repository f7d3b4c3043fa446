// The ordered pipeline: batches drain in fill order whatever the number of
// workers, and the in-order stage sees each batch in the same order, at its
// point (filled, or transformed) and before the batch's slot is filled again.
// The first error in fill order is the one reported, on any thread.
#include "run/pipeline.h"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <new>
#include <thread>
#include <vector>

namespace orvanel::testing {
namespace {

using codec::Error;
using codec::InOrderStage;
using codec::SeeAfter;

struct NumberBatch {
    uint32_t count = 0;
    uint64_t number = 0;  // which batch this is
    uint64_t in = 0;      // what the fill wrote
    uint64_t out = 0;     // what the worker made of it
};

uint64_t filled_value(uint64_t n) {
    return n * 7919 + 13;
}

uint64_t worked_value(uint64_t in) {
    return in ^ 0x5a5a5a5a;
}

// Busy work of varying length, so that batches finish out of order.
void dawdle(uint64_t rounds) {
    for (uint64_t i = 0; i < rounds; ++i) std::this_thread::yield();
}

struct Outcome {
    std::vector<uint64_t> drained, seen;
    bool seen_right_values = true;
    Error error;
};

constexpr uint64_t kNever = uint64_t(-1);

// Where a run fails: the batch whose fill or drain returns an error, or
// whose fill runs out of memory.
struct Faults {
    uint64_t fill_fails = kNever;
    uint64_t drain_fails = kNever;
    uint64_t fill_throws = kNever;
    uint64_t slow_work = kNever;  // a batch whose transform takes long
};

Outcome run_pipeline(unsigned threads, SeeAfter after, uint64_t batches, Faults faults) {
    Outcome r;
    uint64_t next = 0;
    auto fill = [&](NumberBatch& b) -> Error {
        if (next == faults.fill_fails) return codec::Error{codec::Errc::read_failed, "gone"};
        if (next == faults.fill_throws) throw std::bad_alloc();
        b.count = next < batches ? 1 : 0;
        b.number = next;
        b.in = filled_value(next);
        b.out = 0;
        next += b.count;
        return {};
    };
    auto make = [&faults] {
        return [&faults](NumberBatch& b) {
            dawdle((b.number * 37) % 11);
            if (b.number == faults.slow_work)
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            b.out = worked_value(b.in);
        };
    };
    auto drain = [&](NumberBatch& b) -> Error {
        if (b.number == faults.drain_fails) return codec::Error{codec::Errc::write_failed, "full"};
        r.drained.push_back(b.number);
        return {};
    };
    InOrderStage<NumberBatch> stage;
    stage.after = after;
    // A slow stage: the calling thread would run ahead of it if it could.
    stage.see = [&](const NumberBatch& b) {
        dawdle(b.number < 40 ? 50 : 0);
        const uint64_t want = filled_value(r.seen.size());
        const bool right = after == SeeAfter::fill ? b.in == want : b.out == worked_value(want);
        if (!right) r.seen_right_values = false;
        r.seen.push_back(b.number);
    };
    r.error = codec::run_ordered<NumberBatch>(threads, make, fill, drain, stage);
    return r;
}

std::vector<uint64_t> first_numbers(uint64_t n) {
    std::vector<uint64_t> v(n);
    for (uint64_t i = 0; i < n; ++i) v[i] = i;
    return v;
}

TEST(Pipeline, TheStageSeesEveryBatchInOrderAtItsPoint) {
    const uint64_t batches = 200;
    for (unsigned threads : {1u, 2u, 5u}) {
        for (SeeAfter after : {SeeAfter::fill, SeeAfter::work}) {
            SCOPED_TRACE(std::to_string(threads) + " threads, after " +
                         (after == SeeAfter::fill ? "fill" : "work"));
            Outcome r = run_pipeline(threads, after, batches, {});
            EXPECT_FALSE(r.error) << r.error.what;
            EXPECT_EQ(r.drained, first_numbers(batches));
            EXPECT_EQ(r.seen, first_numbers(batches));
            EXPECT_TRUE(r.seen_right_values);
        }
    }
}

TEST(Pipeline, AFailedDrainStopsTheRunWithItsError) {
    for (unsigned threads : {1u, 3u}) {
        SCOPED_TRACE(threads);
        Faults faults;
        faults.drain_fails = 30;
        Outcome r = run_pipeline(threads, SeeAfter::work, 100, faults);
        EXPECT_EQ(r.error.code, codec::Errc::write_failed);
        EXPECT_EQ(r.drained, first_numbers(30));
        EXPECT_TRUE(r.seen_right_values);
    }
}

// The reading runs ahead of the writing, so a later batch may fail to fill
// before an earlier one fails to drain (here the batch that fails to drain
// is slow to transform, so other threads read on meanwhile): the earlier
// failure is reported all the same, and nothing past the first failure is
// drained.
TEST(Pipeline, TheFirstFailureInFillOrderIsReportedWhateverTheThreads) {
    struct Case {
        uint64_t fill_fails, drain_fails;
        codec::Errc want;
        uint64_t first_failure;
    };
    const Case cases[] = {
        {33, 30, codec::Errc::write_failed, 30},
        {30, 33, codec::Errc::read_failed, 30},
        {0, 5, codec::Errc::read_failed, 0},
    };
    for (const Case& c : cases) {
        for (unsigned threads : {1u, 2u, 5u}) {
            for (SeeAfter after : {SeeAfter::fill, SeeAfter::work}) {
                SCOPED_TRACE(std::to_string(threads) + " threads, fill fails at " +
                             std::to_string(c.fill_fails) + ", drain at " +
                             std::to_string(c.drain_fails));
                Faults faults;
                faults.fill_fails = c.fill_fails;
                faults.drain_fails = c.drain_fails;
                faults.slow_work = c.drain_fails;
                Outcome r = run_pipeline(threads, after, 100, faults);
                EXPECT_EQ(r.error.code, c.want);
                EXPECT_EQ(r.drained, first_numbers(c.first_failure));
                // The stage sees a prefix of the filled batches: those before
                // the first failure, perhaps a few more.
                EXPECT_EQ(r.seen, first_numbers(r.seen.size()));
                EXPECT_GE(r.seen.size(), c.first_failure);
                EXPECT_LE(r.seen.size(), c.fill_fails);
                EXPECT_TRUE(r.seen_right_values);
            }
        }
    }
}

// Filling and draining run on any thread of the run: a failed allocation
// there is the run's error, not the end of the process.
TEST(Pipeline, RunningOutOfMemoryInAFillIsAnError) {
    for (unsigned threads : {2u, 5u}) {
        SCOPED_TRACE(threads);
        Faults faults;
        faults.fill_throws = 20;
        Outcome r = run_pipeline(threads, SeeAfter::fill, 100, faults);
        EXPECT_EQ(r.error.code, codec::Errc::out_of_memory);
        EXPECT_EQ(r.drained, first_numbers(20));
    }
}

// With no request, one worker per core the process may run on: under a
// narrower affinity mask (taskset, a container's cpuset) that many, not
// the machine's count, which would crowd the allowed cores with threads.
TEST(Pipeline, OneWorkerPerCoreTheProcessMayRunOn) {
    cpu_set_t all;
    ASSERT_EQ(sched_getaffinity(0, sizeof all, &all), 0);
    std::vector<int> cpus;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &all)) cpus.push_back(c);
    for (size_t allowed : {size_t(1), size_t(2)}) {
        if (allowed > cpus.size()) break;
        SCOPED_TRACE(std::to_string(allowed) + " of " + std::to_string(cpus.size()) + " cores");
        unsigned got = 0;
        std::thread t([&] {
            cpu_set_t few;
            CPU_ZERO(&few);
            for (size_t k = 0; k < allowed; ++k) CPU_SET(cpus[k], &few);
            if (sched_setaffinity(0, sizeof few, &few) == 0) got = codec::resolve_threads(0);
        });
        t.join();
        EXPECT_EQ(got, allowed);
    }
    EXPECT_EQ(codec::resolve_threads(0), std::min<unsigned>(unsigned(cpus.size()), 16));
    EXPECT_EQ(codec::resolve_threads(3), 3u);
}

}  // namespace
}  // namespace orvanel::testing
