#include "live/live_crossover.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <new>
#include <type_traits>

#include "live/band_output.h"
#include "live/denormals.h"


namespace tessivane::live {

namespace {

// What run asks the worker to do; copied whole by the host.
struct WorkRequest {
    enum Kind : std::uint32_t { design, release } kind;
    std::uint32_t epoch;
    BankSettings settings;
    LiveBank* bank;  // release: the bank to free
};

// What the worker answers a design with: the bank, brought up, or null when it failed.
struct WorkResult {
    std::uint32_t epoch;
    BankSettings settings;
    LiveBank* bank;
};

static_assert(std::is_trivially_copyable_v<WorkRequest> && std::is_trivially_copyable_v<WorkResult>,
              "the host copies messages byte by byte");

// Close enough for the worker to hand a bank over: the audio thread catches up the rest.
constexpr std::uint64_t hand_over_gap = 2048;
// Catch-up per piece of a run beyond twice its frames, so that a run of a few frames still
// gains on the present.
constexpr std::uint64_t catch_up_minimum = 256;

std::uint32_t frames_of(double seconds, std::uint32_t rate)
{
    return std::max<std::uint32_t>(1, static_cast<std::uint32_t>(std::lround(seconds * rate)));
}

}  // namespace

LiveCrossover::~LiveCrossover()
{
    delete current_;
    delete next_;
    for (LiveBank* bank : retired_)
        delete bank;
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
    // second's slack for the worker being overtaken while it reads.
    if (!history_.allocate(LiveBank::max_lead(largest) + rate + 2 * InputHistory::max_piece))
        return "no memory for the input history";
    piece_.reset(new (std::nothrow) double[stereo_channels * InputHistory::max_piece]);
    if (!piece_)
        return "no memory for the input";
    crossfade_frames_ = frames_of(crossfade_seconds, rate);
    fade_frames_ = frames_of(fade_seconds, rate);
    ramp_frames_ = frames_of(gain_ramp_seconds, rate);
    current_ = design_bank(initial.bank);
    if (current_ == nullptr)
        return "the crossover could not be designed at this rate (no memory)";
    activate(initial);
    return nullptr;
}

void LiveCrossover::use_worker(Send schedule, void* context)
{
    schedule_ = schedule;
    schedule_context_ = context;
}

void LiveCrossover::activate(const LiveSettings& settings)
{
    ++epoch_;
    history_.reset();
    if (settings.bank != current_->settings())
        if (LiveBank* bank = design_bank(settings.bank)) {
            delete current_;
            current_ = bank;
        }
    current_->start(0);
    delete next_;
    next_ = nullptr;
    requested_ = settings.bank;
    has_failed_ = false;
    for (int band = 0; band < band_count; ++band)
        gains_[band].jump(settings.gains[band]);
    first_run_ = true;
    reported_latency_ = current_->latency();
}

void LiveCrossover::run(const float* left, const float* right, float* const outputs[band_channels],
                        std::uint32_t frames, const LiveSettings& settings)
{
    FlushDenormals flush;
    for (int band = 0; band < band_count; ++band) {
        // Before the first run nothing was heard, so the first values hold from frame 0.
        if (first_run_)
            gains_[band].jump(settings.gains[band]);
        else
            gains_[band].aim(settings.gains[band], ramp_frames_);
    }
    first_run_ = false;
    requested_ = settings.bank;
    retry_retired();
    request_design();

    for (std::uint32_t at = 0; at < frames;) {
        const std::uint32_t piece = std::min(frames - at, InputHistory::max_piece);
        history_.write(left + at, right + at, piece, piece_.get());
        produce(piece_.get(), outputs, at, piece);
        at += piece;
    }
}

void LiveCrossover::produce(const double* stereo, float* const outputs[band_channels], std::uint32_t at,
                            std::uint32_t frames)
{
    const std::uint64_t now = history_.frames_written() - frames;  // the piece's first frame
    if (next_ != nullptr && next_->fed() < now)
        catch_up(now, 2 * std::uint64_t(frames) + catch_up_minimum);
    bool both = next_ != nullptr && next_->fed() == now;

    for (std::uint32_t done = 0; done < frames;) {
        const std::uint32_t piece = both ? std::min(frames - done, fade_length_ - fade_position_) : frames - done;
        const double* old_frames = current_->advance(stereo + stereo_channels * done, piece);
        const double* new_frames = both ? next_->advance(stereo + stereo_channels * done, piece) : nullptr;
        emit(old_frames, new_frames, outputs, at + done, piece);
        done += piece;
        if (both && fade_position_ == fade_length_) {
            finish_transition();
            both = false;
        }
    }
}

void LiveCrossover::emit(const double* old_frames, const double* new_frames, float* const outputs[band_channels],
                         std::uint32_t at, std::uint32_t frames)
{
    const bool ramping = gains_[0].ramping() || gains_[1].ramping() || gains_[2].ramping();
    if (new_frames == nullptr && !ramping) {
        const double gains[band_count] = {gains_[0].value(), gains_[1].value(), gains_[2].value()};
        write_bands(old_frames, gains, outputs, at, frames);
        return;
    }

    for (std::uint32_t i = 0; i < frames; ++i) {
        double old_weight = 1.0;
        double new_weight = 0.0;
        if (new_frames != nullptr) {
            const double p = fade_position_++;
            if (!latency_change_) {
                new_weight = p / fade_length_;
                old_weight = 1.0 - new_weight;
            } else if (p < fade_frames_) {
                old_weight = 1.0 - p / fade_frames_;
            } else {
                old_weight = 0.0;
                new_weight = (p - fade_frames_) / fade_frames_;
            }
        }
        const double* const a = old_frames + band_channels * i;
        const double* const b = new_frames != nullptr ? new_frames + band_channels * i : a;
        for (int band = 0; band < band_count; ++band) {
            const double gain = gains_[band].next();
            for (int channel = 0; channel < stereo_channels; ++channel) {
                const int c = output_channel(band, channel);
                outputs[c][at + i] = to_output(gain * (old_weight * a[c] + new_weight * b[c]));
            }
        }
    }
    if (new_frames != nullptr && latency_change_ && fade_position_ >= fade_frames_)
        reported_latency_ = next_->latency();
}

void LiveCrossover::catch_up(std::uint64_t until, std::uint64_t budget)
{
    if (until - next_->fed() + InputHistory::max_piece > history_.capacity()) {
        // Too far behind to catch up from the history (cannot happen with a working host):
        // design again.
        retire(next_);
        next_ = nullptr;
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
    if (job_in_flight_ || next_ != nullptr || requested_ == current_->settings() ||
        (has_failed_ && requested_ == failed_))
        return;
    if (schedule_ != nullptr) {
        const WorkRequest request{WorkRequest::design, epoch_, requested_, nullptr};
        job_in_flight_ = schedule_(schedule_context_, sizeof request, &request);
        return;
    }
    // No worker: the design runs here.
    if (LiveBank* bank = design_bank(requested_)) {
        if (bring_up(*bank)) {
            accept(bank);
            return;
        }
        delete bank;
    }
    failed_ = requested_;
    has_failed_ = true;
}

void LiveCrossover::accept(LiveBank* bank)
{
    next_ = bank;
    latency_change_ = bank->latency() != current_->latency();
    fade_position_ = 0;
    fade_length_ = latency_change_ ? 2 * fade_frames_ : crossfade_frames_;
}

void LiveCrossover::finish_transition()
{
    retire(current_);
    current_ = next_;
    next_ = nullptr;
    reported_latency_ = current_->latency();
    request_design();
}

void LiveCrossover::retire(LiveBank* bank)
{
    if (bank == nullptr)
        return;
    if (schedule_ != nullptr) {
        const WorkRequest request{WorkRequest::release, epoch_, {}, bank};
        if (schedule_(schedule_context_, sizeof request, &request))
            return;
        for (LiveBank*& slot : retired_)
            if (slot == nullptr) {
                slot = bank;
                return;
            }
    }
    delete bank;  // no worker, or none that takes messages: the only way left
}

void LiveCrossover::retry_retired()
{
    for (LiveBank*& slot : retired_)
        if (slot != nullptr) {
            LiveBank* const bank = slot;
            slot = nullptr;
            retire(bank);
        }
}

void LiveCrossover::work(std::uint32_t size, const void* message, Send respond, void* context)
{
    WorkRequest request;
    if (size != sizeof request)
        return;
    std::memcpy(&request, message, sizeof request);
    if (request.kind == WorkRequest::release) {
        delete request.bank;
        return;
    }
    LiveBank* bank = design_bank(request.settings);
    if (bank != nullptr && !bring_up(*bank)) {
        delete bank;
        bank = nullptr;
    }
    const WorkResult result{request.epoch, request.settings, bank};
    if (!respond(context, sizeof result, &result))
        delete bank;
}

void LiveCrossover::work_response(std::uint32_t size, const void* message)
{
    WorkResult result;
    if (size != sizeof result)
        return;
    std::memcpy(&result, message, sizeof result);
    job_in_flight_ = false;
    if (result.epoch != epoch_ || result.settings != requested_ || next_ != nullptr) {
        // Stale: values changed meanwhile, or the stream was restarted.
        retire(result.bank);
        request_design();
        return;
    }
    if (result.bank == nullptr) {
        failed_ = result.settings;
        has_failed_ = true;
        return;
    }
    accept(result.bank);
}

LiveBank* LiveCrossover::design_bank(const BankSettings& settings) const
{
    LiveBank* bank = new (std::nothrow) LiveBank;
    if (bank != nullptr && !bank->design(rate_, settings)) {
        delete bank;
        return nullptr;
    }
    return bank;
}

bool LiveCrossover::bring_up(LiveBank& bank) const
{
    for (int attempt = 0; attempt < 4; ++attempt) {
        bank.start(bank.start_for(history_.frames_written()));
        bool torn = false;
        for (int pass = 0; pass < 16 && !torn; ++pass) {
            const std::uint64_t target = history_.frames_written();
            if (target < bank.fed())
                return false;  // the stream was restarted under us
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

}  // namespace tessivane::live
