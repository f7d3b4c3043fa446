// The ordered parallel pipeline that every converter runs its blocks through.
//
// The calling thread fills batches (reads the source) and drains them (writes
// the destination) strictly in order; worker threads transform the batches in
// between, in any order. At most `depth` batches exist at once, so memory is
// bounded by depth times the size of a batch, whatever the image size, and a
// slow destination holds the reader back (back-pressure).
//
// Who owns what: a batch belongs to the calling thread while it is free or
// done, and to exactly one worker while it is queued or being worked on. The
// mutex guards only the queue and the slot states; the hand-over under it
// orders every access to a batch. Each worker owns the state made by
// make_worker() (its compressor) for its whole life; nothing else is shared.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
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

template <class Batch>
class BatchSlots {
  public:
    explicit BatchSlots(size_t depth) : batches_(depth), state_(depth, State::free) {}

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

    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stop_ = true;
            queue_.clear();
        }
        work_cv_.notify_all();
    }

    // Calling-thread side: fills, hands out and drains batches until fill()
    // leaves a batch with count 0 or either callback returns an error.
    template <class Fill, class Drain>
    Error run(Fill& fill, Drain& drain) {
        const size_t depth = batches_.size();
        uint64_t filled = 0, drained = 0;
        bool more = true;
        for (;;) {
            while (more && filled - drained < depth) {
                Batch& b = batches_[filled % depth];
                if (Error e = fill(b)) return e;
                if (b.count == 0) {
                    more = false;
                    break;
                }
                enqueue(filled % depth);
                ++filled;
            }
            if (drained == filled) return {};
            Batch& b = wait_done(drained % depth);
            if (Error e = drain(b)) return e;
            release(drained % depth);
            ++drained;
        }
    }

  private:
    enum class State { free, queued, done };

    void enqueue(size_t i) {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            state_[i] = State::queued;
            queue_.push_back(i);
        }
        work_cv_.notify_one();
    }

    Batch& wait_done(size_t i) {
        std::unique_lock<std::mutex> lock(mutex_);
        done_cv_.wait(lock, [&] { return state_[i] == State::done; });
        return batches_[i];
    }

    void release(size_t i) {
        std::lock_guard<std::mutex> lock(mutex_);
        state_[i] = State::free;
    }

    std::mutex mutex_;
    std::condition_variable work_cv_, done_cv_;
    std::deque<size_t> queue_;
    std::vector<Batch> batches_;
    std::vector<State> state_;
    bool stop_ = false;
};

// Runs the pipeline with two batches in flight per worker and eight more, so
// that one slow batch at the head does not leave the workers idle while
// memory stays bounded on many cores too. fill(Batch&) -> Error
// sets the batch's `count` to 0 when nothing is left; make_worker() -> W makes
// a worker's own state (called on each worker's thread), and W(Batch&)
// transforms one batch; drain(Batch&) -> Error consumes batches in fill
// order. With one thread everything runs on the calling thread. The first
// error stops the run; workers are always joined before this returns.
template <class Batch, class MakeWorker, class Fill, class Drain>
Error run_ordered(unsigned threads, MakeWorker make_worker, Fill fill, Drain drain) {
    threads = resolve_threads(threads);
    if (threads == 1) {
        Batch b;
        auto work = make_worker();
        for (;;) {
            if (Error e = fill(b)) return e;
            if (b.count == 0) return {};
            work(b);
            if (Error e = drain(b)) return e;
        }
    }
    BatchSlots<Batch> slots(batches_in_flight(threads));
    struct Pool {
        BatchSlots<Batch>& slots;
        std::vector<std::thread> threads;
        ~Pool() {
            slots.stop();
            for (auto& t : threads) t.join();
        }
    } pool{slots, {}};
    for (unsigned i = 0; i < threads; ++i) {
        pool.threads.emplace_back([&slots, &make_worker] {
            auto work = make_worker();
            while (Batch* b = slots.take()) {
                work(*b);
                slots.finish(b);
            }
        });
    }
    return slots.run(fill, drain);
}

}  // namespace orvanel::codec
