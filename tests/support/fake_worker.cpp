/*
 * Carries messages between an audio thread and a worker, with faults injected on the way. A job
 * goes in through schedule, waits in jobs_ or crosses to_thread_, and reaches run_job_ by way of
 * run. The respond made during that job puts its answer in answers_ or from_thread_, and
 * deliver_due passes it to deliver_. Without a thread the caller drives both halves; with one,
 * loop runs the jobs, while delayed jobs and all waiting answers stay in the audio thread's lists
 * until it calls run_due and deliver_due.
 */
#include "tests/support/fake_worker.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace tessivane::test_support {

bool FakeWorker::Ring::push(const WorkerMessage& message)
{
    const std::size_t t = tail_.load(std::memory_order_relaxed);
    // Both counts only grow, so their difference is the number of filled slots and all 64 can be
    // used: with t at 70 and head at 6 the ring is full, and with head at 7 the message goes to
    // slot 70 % 64 = 6.
    if (t - head_.load(std::memory_order_acquire) == slots_.size())
        return false;
    slots_[t % slots_.size()] = message;
    // The release store comes after the slot is written, so a reader that sees the new count also
    // sees the whole message.
    tail_.store(t + 1, std::memory_order_release);
    return true;
}

bool FakeWorker::Ring::pop(WorkerMessage& message)
{
    const std::size_t h = head_.load(std::memory_order_relaxed);
    if (h == tail_.load(std::memory_order_acquire))
        return false;
    message = slots_[h % slots_.size()];
    head_.store(h + 1, std::memory_order_release);
    return true;
}

bool FakeWorker::Ring::empty() const
{
    return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
}

FakeWorker::FakeWorker(RunJob run_job, Deliver deliver, void* context, unsigned seed)
    : run_job_(run_job), deliver_(deliver), context_(context), random_(seed), answer_random_(seed + 1)
{
    jobs_.reserve(most_waiting);
    answers_.reserve(most_waiting);
}

// A std::thread destroyed while joinable terminates the program, so it is joined first.
FakeWorker::~FakeWorker() { stop_thread(); }

void FakeWorker::set_faults(const WorkerFaults& faults)
{
    faults_ = faults;
    // respond and loop may read these four on the worker's thread, so they get atomic copies;
    // faults_ itself is read only on the audio thread.
    refuse_answers_ = faults.refuse_answers;
    drop_answers_ = faults.drop_answers;
    answer_delay_ = faults.answer_delay;
    pause_microseconds_ = faults.pause_microseconds;
}

WorkerMessage FakeWorker::copy(std::uint32_t size, const void* message, std::uint64_t due)
{
    WorkerMessage copied;
    copied.size = size;
    std::memcpy(copied.body.data(), message, size);
    copied.due = due;
    return copied;
}

bool FakeWorker::schedule(std::uint32_t size, const void* message)
{
    ++scheduled;
    // A refusal returns false, so the caller knows; a drop returns true and the job silently
    // vanishes.
    if (refuse_schedules > 0) {
        --refuse_schedules;
        return false;
    }
    if (one_in(random_, faults_.refuse_jobs))
        return false;
    if (drop_next_jobs > 0) {
        --drop_next_jobs;
        return true;
    }
    if (one_in(random_, faults_.drop_jobs))
        return true;
    // Must precede copy, whose memcpy does not check the size: 256 bytes fit, 257 are refused.
    if (size > WorkerMessage::most_bytes)
        return false;
    WorkerMessage job = copy(size, message, clock() + faults_.job_delay);
    // A job that a full queue then refuses has still used its number, so numbers rise but can have
    // gaps.
    job.number = ++jobs_taken_;
    if (faults_.synchronous && !threaded_) {
        // As Ardour's worker while it loads a session or exports: the job runs at once, and
        // its answer is handed over before schedule returns.
        answering_at_once_ = true;
        run(job);
        answering_at_once_ = false;
        return true;
    }
    if (threaded_ && job.due <= clock())
        return to_thread_.push(job);
    if (jobs_.size() == most_waiting)
        return false;
    jobs_.push_back(job);
    return true;
}

bool FakeWorker::respond(std::uint32_t size, const void* message)
{
    ++responded;
    // An answer to a synchronous job skips the refusals, drops and delay below.
    if (answering_at_once_) {
        deliver_(context_, copy(size, message, 0));
        return true;
    }
    if (refuse_next_answers > 0) {
        --refuse_next_answers;
        return false;
    }
    const bool threaded = threaded_.load(std::memory_order_relaxed);
    // Drawing changes a generator's state, so each thread has its own.
    std::mt19937& random = threaded ? answer_random_ : random_;
    if (one_in(random, refuse_answers_.load(std::memory_order_relaxed)))
        return false;
    if (one_in(random, drop_answers_.load(std::memory_order_relaxed)))
        return true;
    if (size > WorkerMessage::most_bytes)
        return false;
    const WorkerMessage answer = copy(size, message, clock() + answer_delay_.load(std::memory_order_relaxed));
    if (threaded)
        return from_thread_.push(answer);
    if (answers_.size() == most_waiting)
        return false;
    answers_.push_back(answer);
    return true;
}

void FakeWorker::run(const WorkerMessage& job)
{
    ++jobs_run;
    run_job_(context_, job);
}

void FakeWorker::work()
{
    run_due();
    deliver_due();
    set_clock(clock() + 1);
}

void FakeWorker::run_due()
{
    const std::uint64_t now = clock();
    // Taken out of the queue before any runs: a job may be scheduled while one runs.
    std::vector<WorkerMessage> due;
    // Keeps the jobs not yet due, in order, at the front: with the clock at 10 and due times 5,
    // 12, 7, the jobs for 5 and 7 are taken and 12 stays.
    auto kept = jobs_.begin();
    for (auto job = jobs_.begin(); job != jobs_.end(); ++job)
        if (job->due <= now)
            due.push_back(*job);
        else
            *kept++ = *job;
    jobs_.erase(kept, jobs_.end());
    if (faults_.newest_first)
        std::reverse(due.begin(), due.end());
    for (std::size_t i = 0; i < due.size(); ++i) {
        if (!threaded_) {
            run(due[i]);
        } else if (!to_thread_.push(due[i])) {
            // The thread's queue is full: the rest wait for the next call.
            jobs_.insert(jobs_.begin(), due.begin() + std::ptrdiff_t(i), due.end());
            break;
        }
    }
}

void FakeWorker::take_answers_from_thread()
{
    WorkerMessage answer;
    // Room is checked before the pop, so an answer that does not fit stays in the ring instead of
    // being lost.
    while (answers_.size() < most_waiting && from_thread_.pop(answer))
        answers_.push_back(answer);
}

void FakeWorker::deliver_due()
{
    if (threaded_)
        take_answers_from_thread();
    const std::uint64_t now = clock();
    // Handed over in order; each leaves the queue before it is delivered.
    for (std::size_t i = 0; i < answers_.size();) {
        // An answer not yet due does not hold up later ones: at clock 5, with due times 12 and 4,
        // the second is delivered and the first stays.
        if (answers_[i].due > now) {
            ++i;
            continue;
        }
        const WorkerMessage answer = answers_[i];
        answers_.erase(answers_.begin() + std::ptrdiff_t(i));
        deliver_(context_, answer);
    }
}

void FakeWorker::run_oldest()
{
    if (jobs_.empty())
        return;
    // Copied and removed before it runs, since the job may schedule another and change jobs_. Its
    // due time is ignored.
    const WorkerMessage job = jobs_.front();
    jobs_.erase(jobs_.begin());
    run(job);
}

void FakeWorker::run_newest()
{
    if (jobs_.empty())
        return;
    const WorkerMessage job = jobs_.back();
    jobs_.pop_back();
    run(job);
}

void FakeWorker::run_all()
{
    while (!jobs_.empty())
        run_oldest();
    // Jobs scheduled by these deliveries are left waiting.
    while (!answers_.empty()) {
        const WorkerMessage answer = answers_.front();
        answers_.erase(answers_.begin());
        deliver_(context_, answer);
    }
}

void FakeWorker::lose_job(std::size_t index)
{
    // An index of 7 with three jobs waiting loses the one at 1; the check also keeps the modulo
    // from dividing by zero.
    if (!jobs_.empty())
        jobs_.erase(jobs_.begin() + std::ptrdiff_t(index % jobs_.size()));
}

void FakeWorker::lose_oldest_answer()
{
    if (!answers_.empty())
        answers_.erase(answers_.begin());
}

void FakeWorker::lose_everything()
{
    jobs_.clear();
    answers_.clear();
}

void FakeWorker::lose_waiting()
{
    if (!faults_.lose_at_restart)
        return;
    // After five jobs taken the limit becomes 6, so jobs 1 to 5 are skipped and the next one runs.
    // A job already past the check in loop still finishes.
    if (threaded_) {
        // The thread's queue has one reader, the thread: it skips what was taken before now.
        lost_before_.store(jobs_taken_ + 1, std::memory_order_release);
        take_answers_from_thread();
    }
    lose_everything();
}

void FakeWorker::drain()
{
    // Each work moves the clock by one, so delays run out: a job due at 3 runs in the fourth call
    // from clock 0.
    while (!jobs_.empty() || !answers_.empty())
        work();
}

void FakeWorker::start_thread()
{
    if (threaded_)
        return;
    // Both flags are set before the thread exists: loop would end at once if stopping_ were still
    // true, and respond picks its queue by threaded_.
    stopping_ = false;
    threaded_ = true;
    thread_ = std::thread([this] { loop(); });
}

void FakeWorker::stop_thread()
{
    if (!thread_.joinable())
        return;
    stopping_ = true;
    // The job in hand finishes first. Only after the join may this thread pop to_thread_, which
    // allows a single reader.
    thread_.join();
    threaded_ = false;
    // What the thread was handed and never began goes back to the front of the queue.
    std::vector<WorkerMessage> left;
    WorkerMessage job;
    while (to_thread_.pop(job))
        if (job.number >= lost_before_.load())
            left.push_back(job);
    jobs_.insert(jobs_.begin(), left.begin(), left.end());
    take_answers_from_thread();
}

bool FakeWorker::thread_idle() const { return to_thread_.empty() && !working_.load(); }

// Read in this order because loop pushes an answer before it clears working_: if the job has just
// ended, its answer is already visible in the ring.
bool FakeWorker::thread_busy() const { return !to_thread_.empty() || working_.load() || !from_thread_.empty(); }

void FakeWorker::wait_for_thread() const
{
    // Jobs still delayed in jobs_ and undelivered answers are not waited for.
    while (threaded_ && !thread_idle())
        std::this_thread::sleep_for(std::chrono::microseconds(50));
}

void FakeWorker::loop()
{
    WorkerMessage job;
    while (!stopping_) {
        // Set before the pop, so that a job just taken from the ring never looks like an idle
        // thread to thread_idle.
        working_ = true;
        if (!to_thread_.pop(job)) {
            working_ = false;
            std::this_thread::sleep_for(std::chrono::microseconds(20));
            continue;
        }
        if (job.number >= lost_before_.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(std::chrono::microseconds(pause_microseconds_.load()));
            run(job);
        }
        working_ = false;
    }
}

}  // namespace tessivane::test_support
