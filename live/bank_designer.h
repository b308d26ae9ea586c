// Filter banks designed off the audio thread: what the live engine sends its host's worker,
// what the worker does with it, and how the audio thread learns what came of it.
//
// No bank travels in a message, and no state waits for one. A request carries only the
// settings, the stream's epoch and a serial number; the worker designs the bank, brings it
// up to the present from the input history and leaves it in the mailbox; its answer is only
// a nudge. What the worker has done is read from the mailbox and a few atomic counters (the
// newest request sent, begun, finished and failed), so an answer the host refuses, drops or
// delays changes nothing. Banks the audio thread is done with go to the graveyard, which any
// request has the worker empty first.
//
// Serials. Each request has the next serial; a bank is tagged with its request's serial and
// the epoch (activation) it was brought up in. The worker skips a request older than the
// newest sent, and designs a request sent again only once. A bank from the mailbox is
// wanted when it is of this epoch, newer than the bank the engine heads for, for other
// values than that bank's, and while the host asks for other values than those.
//
// Resend. One design is in flight at a time. A request the worker has not begun
// resend_seconds after it was sent goes again, the same request (so a worker that is only
// late designs it still); so does a request to empty the graveyard that the host refused
// (at once) or never ran (after resend_seconds).
//
// Back-off. A design that fails (no memory, or a worker that cannot keep up with the stream)
// is said once and tried again after retry_seconds, the wait doubling with each failure of
// the same values up to retry_most_seconds; other values are tried at once.
//
// Freewheeling (the host runs faster than real time), designs are made on the audio thread
// itself, since a worker could never keep up; without a worker (no send function), only at a
// restart.
//
// Threading: the audio thread's side (take_finished, request, bury, ran, receive_answer) and
// the host's instantiation thread's (prepare, first_bank, new_epoch, restart, release, the
// destructor) never overlap; carry_out runs on the worker, possibly while either runs (but
// not the destructor).
#ifndef TESSIVANE_LIVE_BANK_DESIGNER_H
#define TESSIVANE_LIVE_BANK_DESIGNER_H

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "live/input_history.h"
#include "live/live_bank.h"
#include "live/live_settings.h"

namespace tessivane::live {

constexpr double resend_seconds = 2.0;  // a request the worker has not begun by then is sent again
constexpr double retry_seconds = 1.0;   // the first retry of a failed design
constexpr double retry_most_seconds = 60.0;

class BankDesigner {
public:
    // Hands `size` bytes to the other thread (the host copies them). False when it cannot.
    using Send = bool (*)(void* context, std::uint32_t size, const void* message);
    // Says one line to the user; never called on the audio thread unless it freewheels.
    enum class Severity { note, warning, error };
    using Report = void (*)(void* context, Severity severity, const char* line);

    // Close enough to the present for the worker to hand a bank over; the audio thread
    // catches up the rest, a little each run. A smaller gap would keep the worker chasing
    // the writer longer.
    static constexpr std::uint64_t hand_over_gap = 2048;

    BankDesigner() = default;
    ~BankDesigner();
    BankDesigner(const BankDesigner&) = delete;
    BankDesigner& operator=(const BankDesigner&) = delete;

    // The rate banks are designed at and the history they are brought up from (which the
    // audio thread writes, and which outlives the designer).
    void prepare(std::uint32_t rate, const InputHistory& history);
    // The frames the host says each run brings (0: it does not say), for every bank it
    // designs to fit its partitions to.
    void expect_calls(std::uint32_t frames) { expected_calls_ = frames; }
    // Where requests go (null: designs only at a restart) and where lines are said.
    void use_worker(Send send, void* context);
    void use_reporter(Report report, void* context);
    // Whether the host runs faster than real time: designs are then made on the audio thread.
    void freewheel(bool on) { freewheeling_ = on; }

    // The first bank of the stream, for `settings`; null for want of memory.
    std::unique_ptr<LiveBank> first_bank(const BankRequest& settings);
    // A new activation; call before the history is reset, so that a bring-up under way sees
    // its stream is gone.
    void new_epoch();
    // The stream starts again at frame 0 with `current` playing: the graveyard is emptied,
    // and `current` is replaced by a bank for `wanted` (taken from the mailbox, else
    // designed here) unless it has those values or the design fails (said and backed off).
    void restart(const BankRequest& wanted, std::unique_ptr<LiveBank>& current);
    // Frees the banks in the mailbox and the graveyard (the stream has stopped).
    void release();

    // The audio thread, each run, before any piece. Empties the graveyard if freewheeling,
    // asks again to empty it, follows the request in flight (sending it again if it was never
    // begun, backing off if it failed), buries unwanted banks from the mailbox, and returns
    // the newest wanted one when `room` (no bank fading in), else null.
    std::unique_ptr<LiveBank> take_finished(const LiveBank& heading, const BankRequest& requested, bool room);
    // The audio thread: asks the worker for `requested` unless `heading` has those values, a
    // design is in flight or waits in the mailbox, or the values failed and their retry is
    // not due. Freewheeling with `room`, designs here and returns the bank to play.
    std::unique_ptr<LiveBank> request(const LiveBank& heading, const BankRequest& requested, bool room);
    // A bank the audio thread is done with; the worker frees it.
    void bury(std::unique_ptr<LiveBank> bank);
    // The audio thread, after each run: the frames it ran (the clock of resend and back-off).
    void ran(std::uint32_t frames) { frames_run_ += frames; }

    // The worker: carries out one request the audio thread sent (empties the graveyard, and
    // designs and brings up a bank into the mailbox), then nudges through `respond`.
    void carry_out(std::uint32_t size, const void* message, Send respond, void* context);
    // The audio thread: an answer the worker sent. Nothing to do: what the worker did is read
    // from the mailbox and the counters.
    void receive_answer(std::uint32_t size, const void* message);

    // Whether a design is in flight or a finished bank waits in the mailbox.
    bool busy() const;
    // Banks in the mailbox and the graveyard.
    std::size_t banks_held() const;

private:
    bool wanted(const LiveBank& bank, const LiveBank& heading, const BankRequest& requested) const;
    // Sends the worker a request to design `settings` as request `serial`; false when refused.
    bool send_design(std::uint64_t serial, const BankRequest& settings);
    void ask_to_collect();
    std::unique_ptr<LiveBank> design_here(const BankRequest& settings);
    void fail(const BankRequest& settings);
    // A bank about to play: its values no longer back off.
    std::unique_ptr<LiveBank> hand_over(std::unique_ptr<LiveBank> bank);
    std::size_t graves_free() const;
    // Frees the banks in the graveyard; any thread but the audio thread (unless freewheeling).
    void collect();
    void empty_mailbox();

    std::unique_ptr<LiveBank> design_bank(const BankRequest& settings) const;
    // Brings a bank up to the present on the worker; false when the worker cannot keep up.
    bool bring_up(LiveBank& bank) const;
    // Says the bank's warnings unless they were the last said (any thread that designs).
    void report_warnings(const LiveBank& bank);
    // Says a failed design once per settings, and its later success once.
    void report_failure(const BankRequest& settings, const char* problem);
    void report_recovery(const BankRequest& settings);
    void report(Severity severity, const char* line) const;

    std::uint32_t rate_ = 0;
    std::uint32_t expected_calls_ = 0;
    const InputHistory* history_ = nullptr;
    Send send_ = nullptr;
    void* send_context_ = nullptr;
    Report report_ = nullptr;
    void* report_context_ = nullptr;
    bool freewheeling_ = false;

    // Shared with the worker. epoch_ counts activations; newest_serial_ is the newest request
    // sent (the worker skips older ones still queued); started_serial_, finished_serial_ and
    // failed_serial_ the newest request the worker began, ended (whatever came of it) and
    // could not design.
    std::atomic<std::uint32_t> epoch_{0};
    std::atomic<std::uint64_t> newest_serial_{0};
    std::atomic<std::uint64_t> started_serial_{0};
    std::atomic<std::uint64_t> finished_serial_{0};
    std::atomic<std::uint64_t> failed_serial_{0};

    // Audio thread. The design in flight (serial 0: none), when it was sent and what for.
    std::uint64_t serials_ = 0;
    std::uint64_t in_flight_ = 0;
    std::uint64_t in_flight_since_ = 0;
    BankRequest in_flight_settings_{};
    std::uint64_t frames_run_ = 0;  // every frame run since prepare, across activations
    // The last request to empty the graveyard: when, and whether the host took it.
    std::uint64_t collect_asked_at_ = 0;
    bool collect_asked_ = true;

    BankRequest failed_{};  // the last settings whose design failed
    bool has_failed_ = false;
    std::uint64_t retry_at_ = 0;  // frames_run_ when the failed settings are tried again
    std::uint64_t back_off_ = 0;  // frames until the next retry after that

    // Finished banks the worker leaves for the audio thread, and banks the audio thread is
    // done with, for the worker to free. A design starts only while two graves are free (it
    // retires at most one bank, and a bank that cannot catch up is buried too), so the audio
    // thread never lacks one; a worker that never empties the graveyard holds designs back.
    static constexpr std::size_t mailbox_places = 4;
    static constexpr std::size_t grave_places = 8;
    std::array<std::atomic<LiveBank*>, mailbox_places> mailbox_{};
    std::array<std::atomic<LiveBank*>, grave_places> graveyard_{};

    // What was last said, so that each change is said once; guarded by report_lock_, never
    // taken on the audio thread unless it freewheels.
    std::mutex report_lock_;
    std::string last_warnings_;
    BankRequest last_failure_{};
    bool failure_said_ = false;
};

}  // namespace tessivane::live

#endif
