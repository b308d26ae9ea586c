#include "live/live_crossover.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <type_traits>

#include "dsp/band_gains.h"
#include "live/band_output.h"
#include "live/denormals.h"


namespace tessivane::live {

namespace {

// What run asks the worker to do; copied whole by the host. A collect carries nothing: any
// message has the worker empty the graveyard first.
struct WorkRequest {
    enum Kind : std::uint32_t { design, collect } kind;
    std::uint32_t epoch;
    std::uint64_t serial;
    BankSettings settings;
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
// Close enough for the worker to hand a bank over. What is left falls to the audio thread,
// which gains at least catch_up_minimum frames per piece on the present, so the gap is caught
// up within eight pieces; a smaller gap would keep the worker chasing the writer longer.
constexpr std::uint64_t hand_over_gap = 2048;
// Catch-up per piece beyond twice its frames. Twice the frames alone would let a run of a few
// frames gain only a few frames on the present; 256 more frames cost a run about what a
// quarter of a 1024-frame run does, and bound the catch-up of hand_over_gap to eight pieces.
constexpr std::uint64_t catch_up_minimum = 256;
static_assert(hand_over_gap <= 8 * catch_up_minimum, "the audio thread's catch-up takes at most eight pieces");

std::uint32_t frames_of(double seconds, std::uint32_t rate)
{
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(seconds * rate)));
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& line : lines)
        all += line + '\n';
    return all;
}

}  // namespace

LiveCrossover::~LiveCrossover()
{
    empty_mailbox();
    collect();
}

const char* LiveCrossover::initialise(std::uint32_t rate, const LiveSettings& initial,
                                      const BankSettings& largest_settings)
{
    if (rate == 0)
        return "the sample rate is 0";
    const std::uint64_t largest = kernel_span(bank_parameters(largest_settings, rate));
    if (largest > max_kernel_length)
        return "the sample rate is too high: the longest filters the controls allow would not fit the crossover";
    rate_ = rate;
    // A bank is brought up from at most LiveBank::max_lead frames before the present, with a
    // second's slack for the worker being overtaken while it reads, and two pieces: the one
    // the writer may be writing past its published count, and the one a catch-up reads.
    if (!history_.allocate(LiveBank::max_lead(largest) + rate + 2 * InputHistory::max_piece))
        return "no memory for the input history";
    piece_.reset(new (std::nothrow) double[stereo_channels * InputHistory::max_piece]);
    if (!piece_)
        return "no memory for the input";
    crossfade_frames_ = frames_of(crossfade_seconds, rate);
    fade_frames_ = frames_of(fade_seconds, rate);
    ramp_frames_ = frames_of(gain_ramp_seconds, rate);
    current_ = design_bank(initial.bank);
    if (!current_)
        return "the crossover could not be designed at this rate (no memory)";
    current_->tag(++serials_, epoch_.load(std::memory_order_relaxed));
    report_warnings(*current_);
    activate(initial);
    return nullptr;
}

void LiveCrossover::use_worker(Send schedule, void* context)
{
    schedule_ = schedule;
    schedule_context_ = context;
}

void LiveCrossover::use_reporter(Report report, void* context)
{
    report_ = report;
    report_context_ = context;
}

void LiveCrossover::activate(const LiveSettings& settings)
{
    const std::uint32_t epoch = epoch_.fetch_add(1, std::memory_order_acq_rel) + 1;
    history_.reset();
    next_.reset();
    collect();
    // A finished bank for these values may wait in the mailbox: it is started again rather
    // than designed again. Every other bank there is of the old stream.
    std::unique_ptr<LiveBank> found;
    for (std::atomic<LiveBank*>& place : mailbox_) {
        std::unique_ptr<LiveBank> bank(place.exchange(nullptr, std::memory_order_acq_rel));
        if (bank && !found && bank->settings() == settings.bank)
            found = std::move(bank);
    }
    requested_ = settings.bank;
    if (settings.bank != current_->settings()) {
        if (!found)
            found = design_bank(settings.bank);
        if (found) {
            found->tag(++serials_, epoch);
            report_warnings(*found);
            current_ = std::move(found);
        } else {
            report_failure(settings.bank, "no memory");
            fail(settings.bank);
        }
    }
    if (current_->settings() == requested_)
        has_failed_ = false;
    current_->start(0);
    current_->tag(current_->serial(), epoch);
    in_flight_ = 0;
    for (int channel = 0; channel < band_channels; ++channel)
        gains_[channel].jump(limited_gain(settings.gains[channel]));
    first_run_ = true;
    reported_latency_ = current_->latency();
}

void LiveCrossover::deactivate()
{
    empty_mailbox();
    collect();
}

void LiveCrossover::run(const float* left, const float* right, float* const outputs[band_channels],
                        std::uint32_t frames, const LiveSettings& settings)
{
    FlushDenormals flush;
    for (int channel = 0; channel < band_channels; ++channel) {
        // Before the first run nothing was heard, so the first values hold from frame 0.
        if (first_run_)
            gains_[channel].jump(limited_gain(settings.gains[channel]));
        else
            gains_[channel].aim(limited_gain(settings.gains[channel]), ramp_frames_);
    }
    first_run_ = false;
    requested_ = settings.bank;
    if (freewheeling_)
        collect();
    // Banks left in the graveyard: the request to free them was refused (asked again at
    // once) or lost (asked again after resend_seconds).
    if (schedule_ != nullptr && graves_free() < grave_places &&
        (!collect_asked_ || frames_run_ - collect_asked_at_ > std::uint64_t(resend_seconds * rate_)))
        ask_to_collect();
    look_at_worker();
    request_design();

    for (std::uint32_t at = 0; at < frames;) {
        const std::uint32_t piece = std::min(frames - at, InputHistory::max_piece);
        history_.write(left + at, right + at, piece, piece_.get());
        play_piece(piece_.get(), outputs, at, piece);
        at += piece;
    }
    frames_run_ += frames;
}

LiveCrossover::Status LiveCrossover::status() const
{
    if (next_ || requested_ != current_->settings())
        return Status::waiting;
    return current_->warnings().empty() ? Status::fine : Status::warning;
}

bool LiveCrossover::changing() const
{
    if (in_flight_ != 0 || next_)
        return true;
    for (const std::atomic<LiveBank*>& place : mailbox_)
        if (place.load(std::memory_order_acquire) != nullptr)
            return true;
    return false;
}

std::size_t LiveCrossover::banks_held() const
{
    std::size_t held = (current_ ? 1 : 0) + (next_ ? 1 : 0);
    for (const std::atomic<LiveBank*>& place : mailbox_)
        held += place.load(std::memory_order_acquire) != nullptr;
    for (const std::atomic<LiveBank*>& place : graveyard_)
        held += place.load(std::memory_order_acquire) != nullptr;
    return held;
}

void LiveCrossover::play_piece(const double* stereo, float* const outputs[band_channels], std::uint32_t at,
                               std::uint32_t frames)
{
    const std::uint64_t now = history_.frames_written() - frames;  // the piece's first frame
    if (next_ && next_->fed() < now)
        catch_up(now, 2 * std::uint64_t(frames) + catch_up_minimum);
    bool both = next_ && next_->fed() == now;

    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t piece = both ? std::min(frames - done, fade_length_ - fade_position_) : frames - done;
        const double* old_frames = current_->advance(stereo + stereo_channels * done, piece);
        const double* new_frames = both ? next_->advance(stereo + stereo_channels * done, piece) : nullptr;
        write_output(old_frames, new_frames, outputs, at + done, piece);
        done += piece;
        if (both && fade_position_ == fade_length_) {
            finish_transition();
            both = false;
        }
    }
}

void LiveCrossover::write_output(const double* old_frames, const double* new_frames,
                                 float* const outputs[band_channels], std::uint32_t at, std::uint32_t frames)
{
    bool ramping = false;
    for (const GainRamp& gain : gains_)
        ramping = ramping || gain.ramping();
    if (new_frames != nullptr) {
        write_transition(old_frames, new_frames, outputs, at, frames);
    } else if (ramping) {
        write_ramping(old_frames, outputs, at, frames);
    } else {
        double gains[band_channels];
        for (int channel = 0; channel < band_channels; ++channel)
            gains[channel] = gains_[channel].value();
        write_bands(old_frames, gains, outputs, at, frames);
    }
}

void LiveCrossover::write_ramping(const double* frames, float* const outputs[band_channels], std::uint32_t at,
                                  std::uint32_t count)
{
    // The one bank as a transition's old bank at full weight, so that a ramp's values are
    // the same whether or not a transition runs beside it.
    for (std::uint32_t i = 0; i < count; ++i) {
        const double* const frame = frames + band_channels * i;
        write_frame(frame, frame, {1.0, 0.0}, outputs, at + i);
    }
}

void LiveCrossover::write_transition(const double* old_frames, const double* new_frames,
                                     float* const outputs[band_channels], std::uint32_t at, std::uint32_t count)
{
    for (std::uint32_t i = 0; i < count; ++i)
        write_frame(old_frames + band_channels * i, new_frames + band_channels * i,
                    transition_weights(fade_position_++), outputs, at + i);
    // Once the old bank has faded out, what is heard is the new bank's: its latency is the
    // output's.
    if (latency_change_ && fade_position_ >= fade_frames_)
        reported_latency_ = next_->latency();
}

void LiveCrossover::write_frame(const double* old_frame, const double* new_frame, Weights weights,
                                float* const outputs[band_channels], std::uint32_t index)
{
    for (int c = 0; c < band_channels; ++c)
        outputs[c][index] =
            to_output(gains_[c].next() * (weights.old_bank * old_frame[c] + weights.new_bank * new_frame[c]));
}

LiveCrossover::Weights LiveCrossover::transition_weights(std::uint32_t position) const
{
    const double p = position;
    if (!latency_change_) {
        // A linear crossfade over fade_length_ (see the header for why linear).
        const double new_weight = p / fade_length_;
        return {1.0 - new_weight, new_weight};
    }
    // The two latencies' outputs are not aligned, so they are never mixed: the old bank
    // fades out over fade_frames_, then the new one fades in over as many.
    if (p < fade_frames_)
        return {1.0 - p / fade_frames_, 0.0};
    return {0.0, (p - fade_frames_) / fade_frames_};
}

void LiveCrossover::look_at_worker()
{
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
        if (!wanted(*bank)) {
            if (graves_free() > 2)
                bury(std::unique_ptr<LiveBank>(place.exchange(nullptr, std::memory_order_acq_rel)));
        } else if (newest == nullptr || bank->serial() > newest->load(std::memory_order_relaxed)->serial()) {
            newest = &place;
        }
    }
    if (newest == nullptr || next_)
        return;
    std::unique_ptr<LiveBank> bank(newest->exchange(nullptr, std::memory_order_acq_rel));
    if (history_.frames_written() - bank->fed() + InputHistory::max_piece > history_.capacity()) {
        // Left in the mailbox so long that its input is gone (the host stopped calling run
        // for seconds): designed again.
        bury(std::move(bank));
        return;
    }
    accept(std::move(bank));
}

bool LiveCrossover::wanted(const LiveBank& bank) const
{
    const LiveBank& heading_bank = heading();
    return bank.epoch() == epoch_.load(std::memory_order_relaxed) && bank.serial() > heading_bank.serial() &&
           bank.settings() != heading_bank.settings() && requested_ != heading_bank.settings();
}

void LiveCrossover::catch_up(std::uint64_t until, std::uint64_t budget)
{
    if (until - next_->fed() + InputHistory::max_piece > history_.capacity()) {
        // Too far behind to catch up from the history (cannot happen with a working host):
        // design again.
        bury(std::move(next_));
        return;
    }
    while (next_->fed() < until && budget > 0) {
        const auto piece = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            {std::uint64_t(LiveBank::max_frames), until - next_->fed(), budget}));
        next_->advance(history_, piece);
        budget -= piece;
    }
}

void LiveCrossover::request_design()
{
    if (requested_ == heading().settings() || graves_free() < 2)
        return;
    if (has_failed_ && requested_ == failed_ && frames_run_ < retry_at_)
        return;
    if (freewheeling_) {
        // Faster than real time the worker cannot keep up: the design is made here, and a
        // design in flight comes back older than it and is dropped.
        if (!next_) {
            in_flight_ = 0;
            design_here();
        }
        return;
    }
    if (in_flight_ != 0 || schedule_ == nullptr)
        return;  // one design at a time; without a worker, the change waits for activation
    for (const std::atomic<LiveBank*>& place : mailbox_) {
        const LiveBank* bank = place.load(std::memory_order_acquire);
        if (bank != nullptr && bank->settings() == requested_ && wanted(*bank))
            return;  // designed already, waiting for the transition under way
    }
    if (!send_design(serials_ + 1, requested_))
        return;  // the queue is full: sent again in a later run
    in_flight_ = ++serials_;
    in_flight_since_ = frames_run_;
    in_flight_settings_ = requested_;
}

bool LiveCrossover::send_design(std::uint64_t serial, const BankSettings& settings)
{
    const WorkRequest request{WorkRequest::design, epoch_.load(std::memory_order_relaxed), serial, settings};
    newest_serial_.store(serial, std::memory_order_release);
    return schedule_(schedule_context_, sizeof request, &request);
}

void LiveCrossover::ask_to_collect()
{
    const WorkRequest request{WorkRequest::collect, 0, 0, {}};
    collect_asked_ = schedule_(schedule_context_, sizeof request, &request);
    collect_asked_at_ = frames_run_;
}

void LiveCrossover::design_here()
{
    std::unique_ptr<LiveBank> bank = design_bank(requested_);
    if (!bank) {
        report_failure(requested_, "no memory");
        fail(requested_);
        return;
    }
    // This thread writes the history, so nothing overtakes the bring-up.
    const std::uint64_t now = history_.frames_written();
    bank->start(bank->start_for(now));
    while (bank->fed() < now)
        bank->advance(history_, static_cast<std::uint32_t>(std::min<std::uint64_t>(LiveBank::max_frames, now - bank->fed())));
    bank->tag(++serials_, epoch_.load(std::memory_order_relaxed));
    report_warnings(*bank);
    report_recovery(bank->settings());
    accept(std::move(bank));
}

void LiveCrossover::fail(const BankSettings& settings)
{
    const auto first = std::uint64_t(retry_seconds * rate_);
    const auto most = std::uint64_t(retry_most_seconds * rate_);
    back_off_ = has_failed_ && failed_ == settings ? std::min(2 * back_off_, most) : first;
    failed_ = settings;
    has_failed_ = true;
    retry_at_ = frames_run_ + back_off_;
}

void LiveCrossover::accept(std::unique_ptr<LiveBank> bank)
{
    if (has_failed_ && bank->settings() == failed_)
        has_failed_ = false;
    latency_change_ = bank->latency() != current_->latency();
    next_ = std::move(bank);
    fade_position_ = 0;
    fade_length_ = latency_change_ ? 2 * fade_frames_ : crossfade_frames_;
}

void LiveCrossover::finish_transition()
{
    bury(std::move(current_));
    current_ = std::move(next_);
    reported_latency_ = current_->latency();
    request_design();
}

void LiveCrossover::bury(std::unique_ptr<LiveBank> bank)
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
    if (schedule_ != nullptr)
        ask_to_collect();
}

std::size_t LiveCrossover::graves_free() const
{
    std::size_t free = 0;
    for (const std::atomic<LiveBank*>& place : graveyard_)
        free += place.load(std::memory_order_acquire) == nullptr;
    return free;
}

void LiveCrossover::collect()
{
    for (std::atomic<LiveBank*>& place : graveyard_)
        delete place.exchange(nullptr, std::memory_order_acq_rel);
}

void LiveCrossover::empty_mailbox()
{
    for (std::atomic<LiveBank*>& place : mailbox_)
        delete place.exchange(nullptr, std::memory_order_acq_rel);
}

void LiveCrossover::work(std::uint32_t size, const void* message, Send respond, void* context)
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

void LiveCrossover::work_response(std::uint32_t, const void*)
{
    // Nothing to do: run reads what the worker has done from the mailbox and the counters.
}

std::unique_ptr<LiveBank> LiveCrossover::design_bank(const BankSettings& settings) const
{
    std::unique_ptr<LiveBank> bank(new (std::nothrow) LiveBank);
    if (bank && !bank->design(rate_, settings))
        bank.reset();
    return bank;
}

bool LiveCrossover::bring_up(LiveBank& bank) const
{
    for (int attempt = 0; attempt < bring_up_attempts; ++attempt) {
        const std::uint32_t epoch = epoch_.load(std::memory_order_acquire);
        bank.start(bank.start_for(history_.frames_written()));
        bank.tag(bank.serial(), epoch);
        bool torn = false;
        for (int pass = 0; pass < bring_up_passes && !torn; ++pass) {
            const std::uint64_t target = history_.frames_written();
            if (target < bank.fed() || epoch_.load(std::memory_order_acquire) != epoch) {
                torn = true;  // the stream was restarted under us: again from its new start
                break;
            }
            while (bank.fed() < target) {
                const std::uint64_t from = bank.fed();
                bank.advance(history_, static_cast<std::uint32_t>(
                                           std::min<std::uint64_t>(LiveBank::max_frames, target - from)));
                if (!history_.intact(from)) {
                    torn = true;
                    break;
                }
            }
            if (!torn && history_.frames_written() - bank.fed() <= hand_over_gap)
                return true;
        }
        if (!torn)
            return true;  // the audio thread catches up the rest, a little each run
    }
    return false;
}

void LiveCrossover::report_warnings(const LiveBank& bank)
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

void LiveCrossover::report_failure(const BankSettings& settings, const char* problem)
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

void LiveCrossover::report_recovery(const BankSettings& settings)
{
    const std::lock_guard<std::mutex> lock(report_lock_);
    if (!failure_said_ || last_failure_ != settings)
        return;
    failure_said_ = false;
    report(Severity::note, "the filters that could not be designed before are designed now");
}

void LiveCrossover::report(Severity severity, const char* line) const
{
    if (report_ != nullptr)
        report_(report_context_, severity, line);
}

}  // namespace tessivane::live
