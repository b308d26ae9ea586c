// The host's worker as the tests and fuzzers fake it, apart from any engine or plug-in format:
// jobs the audio thread schedules, answers the worker gives, and the ways hosts have been seen
// to handle them badly. An adapter binds it to what it serves (live_fake_worker.h to the live
// engine, the lilv host to a plug-in's LV2 worker interface) by giving it the two calls that
// run a job and hand an answer over.
//
// Manually, jobs wait until run_due (or work, or one of the fuzzers' calls) runs them on the
// caller's thread. With start_thread they run on a thread of their own, handed over through a
// ring with one writer and one reader each way, so that the audio thread takes no lock (as in
// hosts) and nothing but the messages orders the two threads.
//
// Time is the adapter's clock (runs, or frames of audio), set with set_clock or advanced by
// work; the delays are in its units. A count n in the faults means one message in n, at random
// from the seed (1: every one; at random, so that no pattern of the engine's messages lines up
// with the faults' and is always spared or always hit).
//
// Threading: everything but respond (and the calls the adapter's run-job makes) on the audio
// thread; with a thread, respond on the worker's thread. No call on the audio thread
// allocates: the queues take their memory when the worker is made, and a full queue refuses.
#ifndef TESSIVANE_TESTS_SUPPORT_FAKE_WORKER_H
#define TESSIVANE_TESTS_SUPPORT_FAKE_WORKER_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <random>
#include <thread>
#include <vector>

namespace tessivane::test_support {

// The ways a host's worker goes wrong; none by default.
struct WorkerFaults {
    std::uint32_t refuse_jobs = 0;     // the schedule call refuses
    std::uint32_t drop_jobs = 0;       // taken and never run
    std::uint64_t job_delay = 0;       // a job taken reaches the worker this much later
    std::uint32_t refuse_answers = 0;  // the respond call refuses
    std::uint32_t drop_answers = 0;    // taken and never handed over
    std::uint64_t answer_delay = 0;    // an answer is handed over this much later
    bool lose_at_restart = false;      // lose_waiting loses what waits (see there)
    bool newest_first = false;         // the jobs due together run in the reverse of their order
    bool synchronous = false;          // a job and its answer run inside the schedule call
    std::uint32_t pause_microseconds = 0;  // with a thread: the wall time it waits before each job
};

// One message as the host copies it.
struct WorkerMessage {
    static constexpr std::uint32_t most_bytes = 256;
    std::uint32_t size = 0;
    std::array<unsigned char, most_bytes> body{};
    std::uint64_t due = 0;     // the clock from which it is run or handed over
    std::uint64_t number = 0;  // jobs: the order they were taken in, from 1
};

class FakeWorker {
public:
    // Runs a job (the adapter calls the worker's side, with a respond that calls respond
    // below) and hands an answer over (the adapter calls the audio thread's side).
    using RunJob = void (*)(void* context, const WorkerMessage& job);
    using Deliver = void (*)(void* context, const WorkerMessage& answer);

    FakeWorker(RunJob run_job, Deliver deliver, void* context, unsigned seed);
    ~FakeWorker();
    FakeWorker(const FakeWorker&) = delete;
    FakeWorker& operator=(const FakeWorker&) = delete;

    // The faults from the next message on.
    void set_faults(const WorkerFaults& faults);
    const WorkerFaults& faults() const { return faults_; }
    // One-off spoilers, before the faults: the next so many schedules refused, jobs taken and
    // dropped, answers refused.
    int refuse_schedules = 0;
    int drop_next_jobs = 0;
    int refuse_next_answers = 0;

    // The host's schedule and respond; false when refused (or the queue is full).
    bool schedule(std::uint32_t size, const void* message);
    bool respond(std::uint32_t size, const void* message);

    void set_clock(std::uint64_t now) { now_.store(now, std::memory_order_release); }
    std::uint64_t clock() const { return now_.load(std::memory_order_acquire); }

    // Manually: runs the jobs due (in order, or newest first), then hands over the answers
    // due, then advances the clock by one.
    void work();
    // Manually: runs the jobs due; with a thread: hands them to it.
    void run_due();
    // Hands over the answers due.
    void deliver_due();

    // The fuzzers' hand on the queue (manually): run the oldest or newest job waiting, every
    // job and then every answer, or lose the job at `index` (modulo the count), the oldest
    // answer, or everything waiting.
    void run_oldest();
    void run_newest();
    void run_all();
    void lose_job(std::size_t index);
    void lose_oldest_answer();
    void lose_everything();
    // When the faults say so, the jobs not begun and the answers not handed over are lost
    // (a host that deactivates).
    void lose_waiting();

    std::size_t jobs_waiting() const { return jobs_.size(); }
    // Manually: the jobs waiting, oldest first.
    const std::vector<WorkerMessage>& jobs() const { return jobs_; }
    std::size_t answers_waiting() const { return answers_.size(); }
    // Runs jobs and hands answers over until none waits, whatever their delays (a test's end).
    void drain();

    // Jobs run on a thread of their own from now on (until stop_thread or the destructor).
    void start_thread();
    // Stops the thread; the jobs handed to it and not begun stay, for run_due.
    void stop_thread();
    // With a thread: whether it has no job to run, and whether it has one or an answer
    // waiting for the audio thread; waits (without a lock) until it has no job.
    bool thread_idle() const;
    bool thread_busy() const;
    void wait_for_thread() const;

    std::uint64_t scheduled = 0;  // schedule calls
    std::uint64_t responded = 0;  // respond calls
    std::uint64_t jobs_run = 0;

private:
    // A fixed ring with one writer and one reader.
    class Ring {
    public:
        bool push(const WorkerMessage& message);
        bool pop(WorkerMessage& message);
        bool empty() const;

    private:
        std::array<WorkerMessage, 64> slots_{};
        std::atomic<std::size_t> head_{0}, tail_{0};  // read and written counts
    };
    // A list with its memory taken up front.
    static constexpr std::size_t most_waiting = 1024;

    static bool one_in(std::mt19937& random, std::uint32_t n) { return n != 0 && random() % n == 0; }
    static WorkerMessage copy(std::uint32_t size, const void* message, std::uint64_t due);
    void run(const WorkerMessage& job);
    void take_answers_from_thread();
    void loop();

    RunJob run_job_;
    Deliver deliver_;
    void* context_;
    WorkerFaults faults_;
    std::mt19937 random_;         // the audio thread's (and, manually, the answers')
    std::mt19937 answer_random_;  // the worker thread's
    std::atomic<std::uint64_t> now_{0};
    std::uint64_t jobs_taken_ = 0;
    bool answering_at_once_ = false;  // a synchronous job runs

    // Jobs taken and not yet run (manually) or handed to the thread; answers not yet handed
    // over. The audio thread's.
    std::vector<WorkerMessage> jobs_, answers_;

    // The thread: what the audio thread shares with it.
    std::atomic<bool> threaded_{false};
    std::atomic<bool> stopping_{false};
    std::atomic<bool> working_{false};
    std::atomic<std::uint64_t> lost_before_{0};  // jobs numbered below are not run
    std::atomic<std::uint32_t> refuse_answers_{0}, drop_answers_{0}, pause_microseconds_{0};
    std::atomic<std::uint64_t> answer_delay_{0};
    Ring to_thread_, from_thread_;
    std::thread thread_;
};

}  // namespace tessivane::test_support

#endif
