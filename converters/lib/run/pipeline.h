// The ordered parallel pipeline that every converter runs its blocks through.
//
// A run moves batches through four kinds of task: fill (read the next batch
// from the source), work (transform one batch), see (the optional in-order
// stage, a checksum of the plain image, once a batch is filled or once it is
// transformed) and drain (write a batch to the destination). Fill, see and
// drain go strictly in fill order, one thread at a time each; work goes in
// any order, on any number of threads at once. Every thread of the run, the
// calling thread included, takes whichever task is ready, the in-order stage
// first, since on few cores it is the longest serial part: so no thread
// idles while a task waits, the serial parts overlap with the work on as
// many threads as there are cores and no more, and a thread sleeps, and is
// woken, only when no task is ready for it. A thread that has filled a
// batch transforms it next, and one that has transformed the next batch to
// drain drains it, while the batch's bytes are in its core's cache. At
// most `depth` batches exist at once, so memory is bounded by depth times
// the size of a batch, whatever the image size, and a slow destination or a
// slow in-order stage holds the reading back (back-pressure).
//
// Who owns what: a batch belongs to the thread whose task it is at the time:
// the one that fills it, then the one that transforms it, then the one that
// drains it. The in-order stage only reads a batch, at a time when its other
// users only read it too (the plain input after the fill, or the output once
// transformed); a slot is filled again only once its batch is drained and
// seen. fill, drain and the stage keep state of their own across batches
// (the next block, the write position) and are called on any thread, but
// never two at once of the same kind. The mutex guards the slot states, the
// counters and the three turns (the Schedule); taking and completing every
// task under it orders every access to a batch and to that state. Each
// thread owns the state made by make_worker() (its compressor) for its whole
// life; every worker's state, and every batch's memory, is made on the
// calling thread before any other thread starts.
//
// Errors: fill and drain return them; the run reports the first in fill
// order, whatever the number of threads: once batch n fails, nothing past it
// is filled or drained (the in-order stage may have seen a few), but the
// batches before it still are, and one of them may fail first. A task that
// throws std::bad_alloc (a message that cannot be made) fails its batch as
// out of memory, since an exception cannot leave a worker thread.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "orvanel/codec.h"
#include "run/sizing.h"

namespace orvanel::codec {

// When the in-order stage sees a batch: once it is filled (the plain input
// of a compression), or once a worker has transformed it (the plain output
// of a decompression).
enum class SeeAfter { fill, work };

// An in-order stage: `see` gets every batch in fill order, at the point
// `after` names. Empty `see` means none.
template <class Batch>
struct InOrderStage {
    std::function<void(const Batch&)> see;
    SeeAfter after = SeeAfter::work;
};

// The kinds of task a thread takes.
enum class Task { none, over, see, drain, fill, work };

// Which task is ready in a run of `depth` slots: the state of each slot, the
// counters of the batches filled, seen and drained, and whose turn each
// in-order kind of task is. Not thread-safe: the run calls it under its
// mutex. A slot holds batch number n % depth while that batch is in flight.
class Schedule {
  public:
    Schedule(size_t depth, bool seeing, SeeAfter after)
        : depth_(depth),
          seeing_(seeing),
          after_(after),
          state_(depth, State::free),
          number_(depth, 0) {}

    // What a thread should do next, the in-order stage first, then what
    // frees a slot or feeds the workers; `over` once nothing is left.
    Task next_task() {
        if (stopped_) return Task::over;
        if (see_ready()) return Task::see;
        if (drain_ready()) return Task::drain;
        if (fill_ready()) return Task::fill;
        // Batches past a failed one are not transformed.
        while (!queue_.empty() && number_[queue_.front()] >= limit_) {
            state_[queue_.front()] = State::done;
            queue_.pop_front();
        }
        if (!queue_.empty()) return Task::work;
        const bool filling_over = !filling_ && (!more_ || filled_ >= limit_);
        const bool seeing_over = !seeing_ || (!seeing_now_ && seen_ >= end());
        if (filling_over && !draining_ && drained_ >= end() && seeing_over) return Task::over;
        return Task::none;
    }

    // Takes the task next_task() gave; returns the slot it works on.
    size_t claim(Task task) {
        switch (task) {
            case Task::see:
                seeing_now_ = true;
                return size_t(seen_ % depth_);
            case Task::drain:
                draining_ = true;
                return size_t(drained_ % depth_);
            case Task::fill:
                filling_ = true;
                return size_t(filled_ % depth_);
            default: {
                const size_t slot = queue_.front();
                queue_.pop_front();
                state_[slot] = State::working;
                return slot;
            }
        }
    }

    // A task on `slot` is done: `failed` when it returned an error, and for
    // a fill, `empty` when the source had nothing more. Returns the number
    // of the batch that failed, or UINT64_MAX when it did not, or when a
    // batch before it failed first.
    uint64_t complete(Task task, size_t slot, bool failed, bool empty) {
        switch (task) {
            case Task::see:
                seeing_now_ = false;
                if (failed) return fail(seen_);
                ++seen_;
                break;
            case Task::drain:
                draining_ = false;
                if (failed) return fail(drained_);
                state_[slot] = State::free;
                ++drained_;
                break;
            case Task::fill:
                filling_ = false;
                if (failed) return fail(filled_);
                if (empty) {
                    more_ = false;
                    break;
                }
                number_[slot] = filled_++;
                state_[slot] = State::queued;
                queue_.push_back(slot);
                break;
            default: {
                const uint64_t n = failed ? fail(number_[slot]) : UINT64_MAX;
                state_[slot] = State::done;
                return n;
            }
        }
        return UINT64_MAX;
    }

    // Whether the thread that did `task` on `slot` takes the same batch's
    // next task at once (and `task` becomes it), while the batch's bytes are
    // still in this core's cache: the work on a batch it has just filled,
    // the drain of a batch it has just transformed when that batch is the
    // next to go. The in-order stage, when ready, goes first, as in
    // next_task().
    bool go_on_with(Task& task, size_t slot) {
        if (stopped_ || see_ready()) return false;
        if (task == Task::fill && !queue_.empty() && queue_.back() == slot &&
            number_[slot] < limit_) {
            queue_.pop_back();
            state_[slot] = State::working;
            task = Task::work;
            return true;
        }
        if (task == Task::work && drain_ready() && drained_ % depth_ == slot) {
            draining_ = true;
            task = Task::drain;
            return true;
        }
        return false;
    }

    void stop() { stopped_ = true; }

  private:
    enum class State { free, queued, working, done };

    // Batches before this one may still be filled, seen and drained.
    uint64_t end() const { return std::min(filled_, limit_); }

    bool see_ready() const {
        if (!seeing_ || seeing_now_ || seen_ >= end()) return false;
        // The slot is not filled again before its batch is seen, so once no
        // worker has it (done, or drained and free) it is transformed.
        const State s = state_[seen_ % depth_];
        return after_ == SeeAfter::fill || s == State::done || s == State::free;
    }

    bool drain_ready() const {
        return !draining_ && drained_ < end() && state_[drained_ % depth_] == State::done;
    }

    bool fill_ready() const {
        return !filling_ && more_ && filled_ < limit_ && filled_ - drained_ < depth_ &&
               (!seeing_ || filled_ - seen_ < depth_);
    }

    uint64_t fail(uint64_t number) {
        if (number >= limit_) return UINT64_MAX;
        limit_ = number;
        return number;
    }

    const size_t depth_;
    const bool seeing_;
    const SeeAfter after_;
    std::vector<State> state_;
    std::vector<uint64_t> number_;  // which batch of the run each slot holds
    std::deque<size_t> queue_;      // slots filled and waiting for a worker
    uint64_t filled_ = 0, seen_ = 0, drained_ = 0;
    uint64_t limit_ = UINT64_MAX;  // the first batch that failed
    bool more_ = true;             // the source has more to fill
    bool filling_ = false, seeing_now_ = false, draining_ = false;
    bool stopped_ = false;
};

// The batches of a run and the threads that serve them, taking tasks as the
// Schedule gives them.
template <class Batch, class Fill, class Drain>
class OrderedRun {
  public:
    OrderedRun(size_t depth, Fill& fill, Drain& drain, const InOrderStage<Batch>& stage)
        : fill_(fill),
          drain_(drain),
          stage_(stage),
          schedule_(depth, bool(stage.see), stage.after),
          batches_(depth) {}

    std::vector<Batch>& batches() { return batches_; }

    // Takes and runs tasks on the calling thread until the run is over.
    // `work` is this thread's own transform.
    template <class Work>
    void serve(Work& work) {
        std::unique_lock<std::mutex> lock(mutex_);
        Task task = Task::none;
        size_t slot = 0;
        for (bool going_on = false;;) {
            if (!going_on) {
                task = schedule_.next_task();
                if (task == Task::over) break;
                if (task == Task::none) {
                    ++idle_;
                    cv_.wait(lock);
                    --idle_;
                    continue;
                }
                slot = schedule_.claim(task);
            }
            // Another task ready too: hand it to a sleeping thread.
            if (idle_ > 0 && schedule_.next_task() != Task::none) cv_.notify_one();
            lock.unlock();
            Error e = run(task, batches_[slot], work);
            lock.lock();
            const bool empty = task == Task::fill && !e && batches_[slot].count == 0;
            if (schedule_.complete(task, slot, bool(e), empty) != UINT64_MAX) error_ = std::move(e);
            going_on = schedule_.go_on_with(task, slot);
        }
        cv_.notify_all();  // the run is over for every thread
    }

    // Ends the run early: every thread returns from serve() after its task.
    void stop() {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            schedule_.stop();
        }
        cv_.notify_all();
    }

    Error result() {
        std::lock_guard<std::mutex> lock(mutex_);
        return error_;
    }

  private:
    template <class Work>
    Error run(Task task, Batch& b, Work& work) {
        try {
            switch (task) {
                case Task::see:
                    stage_.see(b);
                    return {};
                case Task::drain:
                    return drain_(b);
                case Task::fill:
                    return fill_(b);
                default:
                    work(b);
                    return {};
            }
        } catch (const std::bad_alloc&) {
            return Error{Errc::out_of_memory, "out of memory"};
        }
    }

    Fill& fill_;
    Drain& drain_;
    const InOrderStage<Batch>& stage_;
    std::mutex mutex_;
    std::condition_variable cv_;
    Schedule schedule_;
    std::vector<Batch> batches_;
    Error error_;
    unsigned idle_ = 0;  // threads waiting for a task
};

// Runs the pipeline with batches_in_flight(threads) batches. fill(Batch&)
// -> Error sets the batch's `count` to 0 when nothing is left;
// make_worker() -> W makes a worker's own state, and W(Batch&) transforms
// one batch; drain(Batch&) -> Error consumes batches in fill order; the
// stage, if any, sees them in the same order; prepare(Batch&), if given,
// gives each batch its memory once every worker is made. Every worker and
// batch is made on the calling thread before another starts (a failed
// allocation there throws to the caller). With more than one thread the calling thread is one of
// them; with one, everything runs on the calling thread, one step after the other. The first error
// stops the run; every thread is joined before this returns.
template <class Batch, class MakeWorker, class Fill, class Drain>
Error run_ordered(unsigned threads, MakeWorker make_worker, Fill fill, Drain drain,
                  const InOrderStage<Batch>& stage = {},
                  const std::function<void(Batch&)>& prepare = {}) {
    threads = resolve_threads(threads);
    const bool seeing = bool(stage.see);
    if (threads == 1) {
        auto work = make_worker();
        Batch b;
        if (prepare) prepare(b);
        for (;;) {
            if (Error e = fill(b)) return e;
            if (b.count == 0) return {};
            if (seeing && stage.after == SeeAfter::fill) stage.see(b);
            work(b);
            if (seeing && stage.after == SeeAfter::work) stage.see(b);
            if (Error e = drain(b)) return e;
        }
    }
    using Worker = decltype(make_worker());
    std::vector<Worker> workers;
    workers.reserve(threads);
    for (unsigned i = 0; i < threads; ++i) workers.push_back(make_worker());
    using Run = OrderedRun<Batch, Fill, Drain>;
    Run run(batches_in_flight(threads), fill, drain, stage);
    if (prepare)
        for (Batch& b : run.batches()) prepare(b);
    struct Pool {
        Run& run;
        std::vector<std::thread> threads;
        ~Pool() {
            run.stop();
            for (auto& t : threads) t.join();
        }
    } pool{run, {}};
    for (unsigned i = 1; i < threads; ++i) {
        Worker& work = workers[i];
        pool.threads.emplace_back([&run, &work] { run.serve(work); });
    }
    run.serve(workers[0]);
    return run.result();
}

}  // namespace orvanel::codec
