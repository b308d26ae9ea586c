// The shared fake worker (fake_worker.h) serving the live engine, or its bank designer alone:
// the engine's requests go to schedule, its jobs run through the engine's worker side, and the
// answers go back to the engine's audio side.
//
//     LiveFakeWorker worker(engine);
//     engine.use_worker(LiveFakeWorker::send, &worker);
#ifndef TESSIVANE_TESTS_SUPPORT_LIVE_FAKE_WORKER_H
#define TESSIVANE_TESTS_SUPPORT_LIVE_FAKE_WORKER_H

#include <cstdint>

#include "live/bank_designer.h"
#include "live/live_crossover.h"
#include "tests/support/fake_worker.h"

namespace tessivane::test_support {

class LiveFakeWorker : public FakeWorker {
public:
    explicit LiveFakeWorker(live::LiveCrossover& engine, unsigned seed = 3)
        : FakeWorker(run_job, deliver, this, seed), engine_(&engine)
    {
    }
    explicit LiveFakeWorker(live::BankDesigner& designer, unsigned seed = 3)
        : FakeWorker(run_job, deliver, this, seed), designer_(&designer)
    {
    }
    // The thread, if any, stops before what it calls goes.
    ~LiveFakeWorker() { stop_thread(); }

    // The engine's send function; its context is the worker.
    static bool send(void* context, std::uint32_t size, const void* message)
    {
        return static_cast<LiveFakeWorker*>(context)->schedule(size, message);
    }

private:
    static bool respond_to(void* context, std::uint32_t size, const void* message)
    {
        return static_cast<LiveFakeWorker*>(context)->respond(size, message);
    }
    static void run_job(void* context, const WorkerMessage& job)
    {
        auto* self = static_cast<LiveFakeWorker*>(context);
        if (self->engine_ != nullptr)
            self->engine_->work(job.size, job.body.data(), respond_to, self);
        else
            self->designer_->carry_out(job.size, job.body.data(), respond_to, self);
    }
    static void deliver(void* context, const WorkerMessage& answer)
    {
        auto* self = static_cast<LiveFakeWorker*>(context);
        if (self->engine_ != nullptr)
            self->engine_->work_response(answer.size, answer.body.data());
        else
            self->designer_->receive_answer(answer.size, answer.body.data());
    }

    live::LiveCrossover* engine_ = nullptr;
    live::BankDesigner* designer_ = nullptr;
};

}  // namespace tessivane::test_support

#endif
