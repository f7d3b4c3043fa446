// The ordered pipeline: batches drain in fill order whatever the number of
// workers, and the in-order stage sees each batch in the same order, at its
// point (filled, or transformed) and before the batch's slot is filled again.
#include "pipeline.h"

#include <gtest/gtest.h>

#include <cstdint>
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

Outcome run_pipeline(unsigned threads, SeeAfter after, uint64_t batches, uint64_t fail_drain_at) {
    Outcome r;
    uint64_t next = 0;
    auto fill = [&](NumberBatch& b) -> Error {
        b.count = next < batches ? 1 : 0;
        b.number = next;
        b.in = filled_value(next);
        b.out = 0;
        next += b.count;
        return {};
    };
    auto make = [] {
        return [](NumberBatch& b) {
            dawdle((b.number * 37) % 11);
            b.out = worked_value(b.in);
        };
    };
    auto drain = [&](NumberBatch& b) -> Error {
        if (b.number == fail_drain_at) return codec::Error{codec::Errc::write_failed, "full"};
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
            Outcome r = run_pipeline(threads, after, batches, uint64_t(-1));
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
        Outcome r = run_pipeline(threads, SeeAfter::work, 100, 30);
        EXPECT_EQ(r.error.code, codec::Errc::write_failed);
        EXPECT_EQ(r.drained, first_numbers(30));
        EXPECT_TRUE(r.seen_right_values);
    }
}

}  // namespace
}  // namespace orvanel::testing
