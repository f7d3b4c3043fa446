// The ordered parallel pipeline that every converter runs its blocks through.
//
// The calling thread fills batches (reads the source) and drains them (writes
// the destination) strictly in order; worker threads transform the batches in
// between, in any order. An optional in-order stage (a checksum of the plain
// image) sees every batch in fill order on a thread of its own, beside the
// workers and the calling thread, so that it is the only serial part. At most
// `depth` batches exist at once, so memory is bounded by depth times the size
// of a batch, whatever the image size, and a slow destination or a slow
// in-order stage holds the reader back (back-pressure).
//
// Who owns what: a batch belongs to the calling thread while it is free or
// done, and to exactly one worker while it is queued or being worked on. The
// in-order stage only reads a batch, at a time when its other users only read
// it too (the plain input after the fill, or the output once transformed);
// a batch is filled again only after the stage has seen it. The mutex guards
// only the queue and the slot states; the hand-over under it orders every
// access to a batch. Each worker owns the state made by make_worker() (its
// compressor) for its whole life; nothing else is shared.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "orvanel/codec.h"

namespace orvanel::codec {

// Worker threads for a request: 0 means one per core, at most 16; an
// explicit request is capped at 64.
inline unsigned resolve_threads(unsigned requested) {
    unsigned n =
        requested ? std::min(requested, 64u) : std::min(std::thread::hardware_concurrency(), 16u);
    return std::max(1u, n);
}

// Batches in flight for a number of worker threads (as resolve_threads()
// gives it): two per worker and eight more, or the one batch of a single
// thread.
inline size_t batches_in_flight(unsigned threads) {
    return threads <= 1 ? 1 : 2 * size_t(threads) + 8;
}

// When the in-order stage sees a batch: once it is filled (the plain input
// of a compression), or once a worker has transformed it (the plain output
// of a decompression).
enum class SeeAfter { fill, work };

template <class Batch>
class BatchSlots {
  public:
    BatchSlots(size_t depth, SeeAfter after)
        : after_(after), batches_(depth), state_(depth, State::free) {}

    // Worker side: the next queued batch, or nullptr once stop() was called.
    Batch* take() {
        std::unique_lock<std::mutex> lock(mutex_);
        work_cv_.wait(lock, [&] { return stop_ || !queue_.empty(); });
        if (stop_) return nullptr;
        size_t i = queue_.front();
        queue_.pop_front();
        return &batches_[i];
    }

    void finish(Batch* b) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            state_[size_t(b - batches_.data())] = State::done;
        }
        done_cv_.notify_all();
    }

    // In-order stage side: the next batch to see, or nullptr once every
    // batch was seen or stop() was called. Call seen() when done with it.
    Batch* next_to_see() {
        std::unique_lock<std::mutex> lock(mutex_);
        done_cv_.wait(lock, [&] { return stop_ || all_filled_ || ready_to_see(); });
        if (stop_ || !ready_to_see()) return nullptr;
        return &batches_[seen_ % batches_.size()];
    }

    void seen() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ++seen_;
        }
        done_cv_.notify_all();
    }

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            queue_.clear();
        }
        work_cv_.notify_all();
        done_cv_.notify_all();
    }

    // Calling-thread side: fills, hands out and drains batches until fill()
    // leaves a batch with count 0 or either callback returns an error. With
    // `seeing`, a slot is filled again only after the in-order stage has seen
    // its batch, and the run ends once it has seen every batch.
    template <class Fill, class Drain>
    Error run(Fill& fill, Drain& drain, bool seeing) {
        const size_t depth = batches_.size();
        uint64_t filled = 0, drained = 0;
        bool more = true;
        for (;;) {
            while (more && filled - drained < depth) {
                if (seeing && filled >= depth) wait_seen(filled - depth + 1);
                Batch& b = batches_[filled % depth];
                if (Error e = fill(b)) return e;
                if (b.count == 0) {
                    more = false;
                    break;
                }
                enqueue(filled % depth);
                ++filled;
            }
            if (drained == filled) break;
            Batch& b = wait_done(drained % depth);
            if (Error e = drain(b)) return e;
            release(drained % depth);
            ++drained;
        }
        if (seeing) {
            {
                std::lock_guard<std::mutex> lock(mutex_);
                all_filled_ = true;
            }
            done_cv_.notify_all();
            wait_seen(filled);
        }
        return {};
    }

  private:
    enum class State { free, queued, done };

    // Under the mutex: the batch after the last one seen is there to see. Its
    // slot is not filled again before it is seen, so once no worker has it
    // (done, or already drained and free) it is transformed.
    bool ready_to_see() const {
        if (seen_ == filled_) return false;
        return after_ == SeeAfter::fill || state_[seen_ % batches_.size()] != State::queued;
    }

    void enqueue(size_t i) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            state_[i] = State::queued;
            queue_.push_back(i);
            ++filled_;
        }
        work_cv_.notify_one();
        if (after_ == SeeAfter::fill) done_cv_.notify_all();
    }

    Batch& wait_done(size_t i) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_cv_.wait(lock, [&] { return state_[i] == State::done; });
        return batches_[i];
    }

    void wait_seen(uint64_t n) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_cv_.wait(lock, [&] { return seen_ >= n; });
    }

    void release(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_[i] = State::free;
    }

    const SeeAfter after_;
    std::mutex mutex_;
    std::condition_variable work_cv_, done_cv_;
    std::deque<size_t> queue_;
    std::vector<Batch> batches_;
    std::vector<State> state_;
    uint64_t filled_ = 0;  // batches handed out so far
    uint64_t seen_ = 0;    // batches the in-order stage has seen
    bool all_filled_ = false;
    bool stop_ = false;
};

// An in-order stage: `see` gets every batch in fill order, at the point
// `after` names. Empty `see` means none.
template <class Batch>
struct InOrderStage {
    std::function<void(const Batch&)> see;
    SeeAfter after = SeeAfter::work;
};

// Runs the pipeline with two batches in flight per worker and eight more, so
// that one slow batch at the head does not leave the workers idle while
// memory stays bounded on many cores too. fill(Batch&) -> Error
// sets the batch's `count` to 0 when nothing is left; make_worker() -> W makes
// a worker's own state (called on each worker's thread), and W(Batch&)
// transforms one batch; drain(Batch&) -> Error consumes batches in fill
// order; the stage, if any, sees them in the same order on its own thread.
// With one thread everything runs on the calling thread. The first error
// stops the run; every thread is joined before this returns.
template <class Batch, class MakeWorker, class Fill, class Drain>
Error run_ordered(unsigned threads, MakeWorker make_worker, Fill fill, Drain drain,
                  const InOrderStage<Batch>& stage = {}) {
    threads = resolve_threads(threads);
    const bool seeing = bool(stage.see);
    if (threads == 1) {
        Batch b;
        auto work = make_worker();
        for (;;) {
            if (Error e = fill(b)) return e;
            if (b.count == 0) return {};
            if (seeing && stage.after == SeeAfter::fill) stage.see(b);
            work(b);
            if (seeing && stage.after == SeeAfter::work) stage.see(b);
            if (Error e = drain(b)) return e;
        }
    }
    BatchSlots<Batch> slots(batches_in_flight(threads), stage.after);
    struct Pool {
        BatchSlots<Batch>& slots;
        std::vector<std::thread> threads;
        ~Pool() {
            slots.stop();
            for (auto& t : threads) t.join();
        }
    } pool{slots, {}};
    if (seeing) {
        pool.threads.emplace_back([&slots, &stage] {
            while (Batch* b = slots.next_to_see()) {
                stage.see(*b);
                slots.seen();
            }
        });
    }
    for (unsigned i = 0; i < threads; ++i) {
        pool.threads.emplace_back([&slots, &make_worker] {
            auto work = make_worker();
            while (Batch* b = slots.take()) {
                work(*b);
                slots.finish(b);
            }
        });
    }
    return slots.run(fill, drain, seeing);
}

}  // namespace orvanel::codec
