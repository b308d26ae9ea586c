#include "live/bank_designer.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

namespace tessivane::live {

namespace {

// What the audio thread asks the worker to do; copied whole by the host. A collect carries
// nothing: any message has the worker empty the graveyard first.
struct WorkRequest {
    enum Kind : std::uint32_t { design, collect } kind;
    std::uint32_t epoch;
    std::uint64_t serial;
    BankRequest settings;
};

// The worker's answer: only a nudge, since the bank waits in the mailbox.
struct WorkAnswer {
    std::uint64_t serial;
};

static_assert(std::is_trivially_copyable_v<WorkRequest> && std::is_trivially_copyable_v<WorkAnswer>,
              "the host copies messages byte by byte");

// Raises `counter` to `value` unless it holds as much already; true when this call raised it.
bool raise_to(std::atomic<std::uint64_t>& counter, std::uint64_t value)
{
    std::uint64_t seen = counter.load(std::memory_order_relaxed);
    while (seen < value)
        if (counter.compare_exchange_weak(seen, value, std::memory_order_acq_rel))
            return true;
    return false;
}

// The bring-up on the worker. Each pass runs the bank up to the frame the audio thread had
// written when the pass began; the worker runs a bank many times faster than real time, so
// each pass leaves a gap a fraction of the one before, and a few passes reach hand_over_gap.
// bring_up_passes bounds a worker hardly faster than the audio; past it the bank is handed
// over as it is, and the audio thread catches up the rest.
constexpr int bring_up_passes = 16;
// A torn read means the writer overtook the worker by a whole history (sized with a second of
// slack): the worker was stopped for about that long. The bring-up starts again from a later
// start; a worker stopped that often is given up on, and the design counts as failed.
constexpr int bring_up_attempts = 4;

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + '\n';
    return all;
}

}  // namespace

BankDesigner::~BankDesigner() { release(); }

void BankDesigner::prepare(std::uint32_t rate, const InputHistory& history)
{
    rate_ = rate;
    history_ = &history;
}

void BankDesigner::use_worker(Send send, void* context)
{
    send_ = send;
    send_context_ = context;
}

void BankDesigner::use_reporter(Report report, void* context)
{
    report_ = report;
    report_context_ = context;
}

std::unique_ptr<LiveBank> BankDesigner::first_bank(const BankRequest& settings)
{
    std::unique_ptr<LiveBank> bank = design_bank(settings);
    if (!bank)
        return nullptr;
    bank->tag(++serials_, epoch_.load(std::memory_order_relaxed));
    report_warnings(*bank);
    return bank;
}

void BankDesigner::new_epoch() { epoch_.fetch_add(1, std::memory_order_acq_rel); }

void BankDesigner::restart(const BankRequest& wanted, std::unique_ptr<LiveBank>& current)
{
    const std::uint32_t epoch = epoch_.load(std::memory_order_relaxed);
    collect();
    // A finished bank for these values may wait in the mailbox: it is started again rather
    // than designed again. Every other bank there is of the old stream.
    std::unique_ptr<LiveBank> found;
    for (std::atomic<LiveBank*>& place : mailbox_) {
        std::unique_ptr<LiveBank> bank(place.exchange(nullptr, std::memory_order_acq_rel));
        if (bank && !found && bank->settings() == wanted)
            found = std::move(bank);
    }
    if (wanted != current->settings()) {
        if (!found)
            found = design_bank(wanted);
        if (found) {
            found->tag(++serials_, epoch);
            report_warnings(*found);
            current = std::move(found);
        } else {
            report_failure(wanted, "no memory");
            fail(wanted);
        }
    }
    if (current->settings() == wanted)
        has_failed_ = false;
    current->start(0);
    current->tag(current->serial(), epoch);
    in_flight_ = 0;
}

void BankDesigner::release()
{
    empty_mailbox();
    collect();
}

std::unique_ptr<LiveBank> BankDesigner::take_finished(const LiveBank& heading, const BankRequest& requested,
                                                      bool room)
{
    if (freewheeling_)
        collect();
    // Banks left in the graveyard: the request to free them was refused (asked again at
    // once) or lost (asked again after resend_seconds).
    if (send_ != nullptr && graves_free() < grave_places &&
        (!collect_asked_ || frames_run_ - collect_asked_at_ > std::uint64_t(resend_seconds * rate_)))
        ask_to_collect();

    if (in_flight_ != 0) {
        // The worker raises finished_serial_ after it has left the bank in the mailbox.
        if (finished_serial_.load(std::memory_order_acquire) >= in_flight_) {
            if (failed_serial_.load(std::memory_order_acquire) == in_flight_)
                fail(in_flight_settings_);
            in_flight_ = 0;
        } else if (started_serial_.load(std::memory_order_acquire) < in_flight_ &&
                   frames_run_ - in_flight_since_ > std::uint64_t(resend_seconds * rate_)) {
            // The host lost the request, or its worker is that far behind: the same request
            // goes again, and whichever copy the worker reaches first is designed. A new
            // request would make the old copy outdated, and a worker always that late would
            // never design anything.
            if (send_design(in_flight_, in_flight_settings_))
                in_flight_since_ = frames_run_;
        }
    }
    // The newest bank that should play, if none is fading in; the unwanted are buried while
    // graves are to spare.
    std::atomic<LiveBank*>* newest = nullptr;
    for (std::atomic<LiveBank*>& place : mailbox_) {
        LiveBank* bank = place.load(std::memory_order_acquire);
        if (bank == nullptr)
            continue;
        if (!wanted(*bank, heading, requested)) {
            if (graves_free() > 2)
                bury(std::unique_ptr<LiveBank>(place.exchange(nullptr, std::memory_order_acq_rel)));
        } else if (newest == nullptr || bank->serial() > newest->load(std::memory_order_relaxed)->serial()) {
            newest = &place;
        }
    }
    if (newest == nullptr || !room)
        return nullptr;
    std::unique_ptr<LiveBank> bank(newest->exchange(nullptr, std::memory_order_acq_rel));
    if (history_->frames_written() - bank->fed() + InputHistory::max_piece > history_->capacity()) {
        // Left in the mailbox so long that its input is gone (the host stopped calling run
        // for seconds): designed again.
        bury(std::move(bank));
        return nullptr;
    }
    return hand_over(std::move(bank));
}

bool BankDesigner::wanted(const LiveBank& bank, const LiveBank& heading, const BankRequest& requested) const
{
    return bank.epoch() == epoch_.load(std::memory_order_relaxed) && bank.serial() > heading.serial() &&
           bank.settings() != heading.settings() && requested != heading.settings();
}

std::unique_ptr<LiveBank> BankDesigner::request(const LiveBank& heading, const BankRequest& requested, bool room)
{
    if (requested == heading.settings() || graves_free() < 2)
        return nullptr;
    if (has_failed_ && requested == failed_ && frames_run_ < retry_at_)
        return nullptr;
    if (freewheeling_) {
        // Faster than real time the worker cannot keep up: the design is made here, and a
        // design in flight comes back older than it and is dropped.
        if (!room)
            return nullptr;
        in_flight_ = 0;
        return design_here(requested);
    }
    if (in_flight_ != 0 || send_ == nullptr)
        return nullptr;  // one design at a time; without a worker, the change waits for a restart
    for (const std::atomic<LiveBank*>& place : mailbox_) {
        const LiveBank* bank = place.load(std::memory_order_acquire);
        if (bank != nullptr && bank->settings() == requested && wanted(*bank, heading, requested))
            return nullptr;  // designed already, waiting for the transition under way
    }
    if (!send_design(serials_ + 1, requested))
        return nullptr;  // the queue is full: sent again in a later run
    in_flight_ = ++serials_;
    in_flight_since_ = frames_run_;
    in_flight_settings_ = requested;
    return nullptr;
}

bool BankDesigner::send_design(std::uint64_t serial, const BankRequest& settings)
{
    const WorkRequest request{WorkRequest::design, epoch_.load(std::memory_order_relaxed), serial, settings};
    newest_serial_.store(serial, std::memory_order_release);
    return send_(send_context_, sizeof request, &request);
}

void BankDesigner::ask_to_collect()
{
    const WorkRequest request{WorkRequest::collect, 0, 0, {}};
    collect_asked_ = send_(send_context_, sizeof request, &request);
    collect_asked_at_ = frames_run_;
}

std::unique_ptr<LiveBank> BankDesigner::design_here(const BankRequest& settings)
{
    std::unique_ptr<LiveBank> bank = design_bank(settings);
    if (!bank) {
        report_failure(settings, "no memory");
        fail(settings);
        return nullptr;
    }
    // This thread writes the history, so nothing overtakes the bring-up.
    const std::uint64_t now = history_->frames_written();
    bank->start(bank->start_for(now));
    while (bank->fed() < now)
        bank->advance(*history_,
                      static_cast<std::uint32_t>(std::min<std::uint64_t>(LiveBank::max_frames, now - bank->fed())));
    bank->tag(++serials_, epoch_.load(std::memory_order_relaxed));
    report_warnings(*bank);
    report_recovery(bank->settings());
    return hand_over(std::move(bank));
}

void BankDesigner::fail(const BankRequest& settings)
{
    const auto first = std::uint64_t(retry_seconds * rate_);
    const auto most = std::uint64_t(retry_most_seconds * rate_);
    back_off_ = has_failed_ && failed_ == settings ? std::min(2 * back_off_, most) : first;
    failed_ = settings;
    has_failed_ = true;
    retry_at_ = frames_run_ + back_off_;
}

std::unique_ptr<LiveBank> BankDesigner::hand_over(std::unique_ptr<LiveBank> bank)
{
    if (has_failed_ && bank->settings() == failed_)
        has_failed_ = false;
    return bank;
}

void BankDesigner::bury(std::unique_ptr<LiveBank> bank)
{
    if (!bank)
        return;
    for (std::atomic<LiveBank*>& place : graveyard_)
        if (place.load(std::memory_order_relaxed) == nullptr) {
            place.store(bank.release(), std::memory_order_release);
            break;
        }
    // Not reached with a bank left: a design starts only while two graves are free. Should
    // it be, the bank is freed here rather than lost.
    bank.reset();
    if (send_ != nullptr)
        ask_to_collect();
}

std::size_t BankDesigner::graves_free() const
{
    std::size_t free = 0;
    for (const std::atomic<LiveBank*>& place : graveyard_)
        free += place.load(std::memory_order_acquire) == nullptr;
    return free;
}

void BankDesigner::collect()
{
    for (std::atomic<LiveBank*>& place : graveyard_)
        delete place.exchange(nullptr, std::memory_order_acq_rel);
}

void BankDesigner::empty_mailbox()
{
    for (std::atomic<LiveBank*>& place : mailbox_)
        delete place.exchange(nullptr, std::memory_order_acq_rel);
}

bool BankDesigner::busy() const
{
    if (in_flight_ != 0)
        return true;
    for (const std::atomic<LiveBank*>& place : mailbox_)
        if (place.load(std::memory_order_acquire) != nullptr)
            return true;
    return false;
}

std::size_t BankDesigner::banks_held() const
{
    std::size_t held = 0;
    for (const std::atomic<LiveBank*>& place : mailbox_)
        held += place.load(std::memory_order_acquire) != nullptr;
    for (const std::atomic<LiveBank*>& place : graveyard_)
        held += place.load(std::memory_order_acquire) != nullptr;
    return held;
}

void BankDesigner::carry_out(std::uint32_t size, const void* message, Send respond, void* context)
{
    if (size != sizeof(WorkRequest))
        return;
    WorkRequest request;
    std::memcpy(&request, message, sizeof request);
    collect();
    if (request.kind != WorkRequest::design)
        return;
    if (request.serial < newest_serial_.load(std::memory_order_acquire)) {
        raise_to(finished_serial_, request.serial);  // outdated
        return;
    }
    if (!raise_to(started_serial_, request.serial))
        return;  // a copy sent again, begun already

    std::unique_ptr<LiveBank> bank = design_bank(request.settings);
    const char* problem = bank ? nullptr : "no memory";
    if (bank) {
        bank->tag(request.serial, 0);
        if (!bring_up(*bank)) {
            problem = "the worker could not keep up with the stream";
            bank.reset();
        }
    }
    if (bank) {
        report_warnings(*bank);
        report_recovery(request.settings);
        for (std::atomic<LiveBank*>& place : mailbox_) {
            LiveBank* empty = nullptr;
            if (place.compare_exchange_strong(empty, bank.get(), std::memory_order_acq_rel)) {
                static_cast<void>(bank.release());
                break;
            }
        }
        // A full mailbox (the audio thread has not run for a while): the bank is freed here
        // and asked for again.
    } else {
        report_failure(request.settings, problem);
        raise_to(failed_serial_, request.serial);
    }
    raise_to(finished_serial_, request.serial);
    // Only a nudge: whether the host takes it or not changes nothing.
    const WorkAnswer answer{request.serial};
    static_cast<void>(respond(context, sizeof answer, &answer));
}

void BankDesigner::receive_answer(std::uint32_t, const void*) {}

std::unique_ptr<LiveBank> BankDesigner::design_bank(const BankRequest& settings) const
{
    std::unique_ptr<LiveBank> bank(new (std::nothrow) LiveBank);
    if (bank && !bank->design(rate_, settings, expected_calls_))
        bank.reset();
    return bank;
}

bool BankDesigner::bring_up(LiveBank& bank) const
{
    const InputHistory& history = *history_;
    for (int attempt = 0; attempt < bring_up_attempts; ++attempt) {
        const std::uint32_t epoch = epoch_.load(std::memory_order_acquire);
        bank.start(bank.start_for(history.frames_written()));
        bank.tag(bank.serial(), epoch);
        bool torn = false;
        for (int pass = 0; pass < bring_up_passes && !torn; ++pass) {
            const std::uint64_t target = history.frames_written();
            if (target < bank.fed() || epoch_.load(std::memory_order_acquire) != epoch) {
                torn = true;  // the stream was restarted under us: again from its new start
                break;
            }
            while (bank.fed() < target) {
                const std::uint64_t from = bank.fed();
                bank.advance(history, static_cast<std::uint32_t>(
                                          std::min<std::uint64_t>(LiveBank::max_frames, target - from)));
                if (!history.intact(from)) {
                    torn = true;
                    break;
                }
            }
            if (!torn && history.frames_written() - bank.fed() <= hand_over_gap)
                return true;
        }
        if (!torn)
            return true;  // the audio thread catches up the rest, a little each run
    }
    return false;
}

void BankDesigner::report_warnings(const LiveBank& bank)
{
    const std::lock_guard<std::mutex> lock(report_lock_);
    try {
        std::string all = joined(bank.warnings());
        if (all == last_warnings_)
            return;
        last_warnings_ = std::move(all);
    } catch (const std::bad_alloc&) {
        last_warnings_.clear();  // short of memory the lines are said, if perhaps again
    }
    for (const std::string& line : bank.warnings())
        report(Severity::warning, line.c_str());
}

void BankDesigner::report_failure(const BankRequest& settings, const char* problem)
{
    const std::lock_guard<std::mutex> lock(report_lock_);
    if (failure_said_ && last_failure_ == settings)
        return;
    failure_said_ = true;
    last_failure_ = settings;
    char line[300];
    std::snprintf(line, sizeof line,
                  "the filters for the new settings could not be designed (%s); the previous filters play on, "
                  "and the change is tried again now and then",
                  problem);
    report(Severity::error, line);
}

void BankDesigner::report_recovery(const BankRequest& settings)
{
    const std::lock_guard<std::mutex> lock(report_lock_);
    if (!failure_said_ || last_failure_ != settings)
        return;
    failure_said_ = false;
    report(Severity::note, "the filters that could not be designed before are designed now");
}

void BankDesigner::report(Severity severity, const char* line) const
{
    if (report_ != nullptr)
        report_(report_context_, severity, line);
}

}  // namespace tessivane::live
