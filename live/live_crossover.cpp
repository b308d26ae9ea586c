#include "live/live_crossover.h"

#include <algorithm>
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
    LiveBank* bank;  // release: the bank to free, owned by the message
};

// What the worker answers a design with: the bank, brought up and owned by the message, or
// null when the design failed.
struct WorkResult {
    std::uint32_t epoch;
    BankSettings settings;
    LiveBank* bank;
};

static_assert(std::is_trivially_copyable_v<WorkRequest> && std::is_trivially_copyable_v<WorkResult>,
              "the host copies messages byte by byte");

// Sends `message` with `bank` in it. When the host takes the message, the message owns the
// bank and `bank` is left empty; when it does not, `bank` keeps it.
template <typename Message>
bool send_with_bank(LiveCrossover::Send send, void* context, Message message, std::unique_ptr<LiveBank>& bank)
{
    message.bank = bank.get();
    if (!send(context, sizeof message, &message))
        return false;
    static_cast<void>(bank.release());
    return true;
}

// Reads a message of the expected size and takes the bank it owns. False (and nothing taken)
// for a message of another size.
template <typename Message>
bool receive(std::uint32_t size, const void* bytes, Message& message, std::unique_ptr<LiveBank>& bank)
{
    if (size != sizeof message)
        return false;
    std::memcpy(&message, bytes, sizeof message);
    bank.reset(message.bank);
    message.bank = nullptr;
    return true;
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

}  // namespace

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
        if (std::unique_ptr<LiveBank> bank = design_bank(settings.bank))
            current_ = std::move(bank);
    current_->start(0);
    next_.reset();
    requested_ = settings.bank;
    has_failed_ = false;
    for (int band = 0; band < band_count; ++band)
        gains_[band].jump(settings.gains[band]);
    first_run_ = true;
    reported_latency_ = current_->latency();
}

void LiveCrossover::deactivate()
{
    for (std::unique_ptr<LiveBank>& place : parked_)
        place.reset();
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
    retry_parked();
    request_design();

    for (std::uint32_t at = 0; at < frames;) {
        const std::uint32_t piece = std::min(frames - at, InputHistory::max_piece);
        history_.write(left + at, right + at, piece, piece_.get());
        play_piece(piece_.get(), outputs, at, piece);
        at += piece;
    }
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
    if (new_frames != nullptr) {
        write_transition(old_frames, new_frames, outputs, at, frames);
    } else if (gains_[0].ramping() || gains_[1].ramping() || gains_[2].ramping()) {
        write_ramping(old_frames, outputs, at, frames);
    } else {
        const double gains[band_count] = {gains_[0].value(), gains_[1].value(), gains_[2].value()};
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
    for (int band = 0; band < band_count; ++band) {
        const double gain = gains_[band].next();
        for (int channel = 0; channel < stereo_channels; ++channel) {
            const int c = output_channel(band, channel);
            outputs[c][index] = to_output(gain * (weights.old_bank * old_frame[c] + weights.new_bank * new_frame[c]));
        }
    }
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

void LiveCrossover::catch_up(std::uint64_t until, std::uint64_t budget)
{
    if (until - next_->fed() + InputHistory::max_piece > history_.capacity()) {
        // Too far behind to catch up from the history (cannot happen with a working host):
        // design again.
        retire(std::move(next_));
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
    if (job_in_flight_ || next_ || requested_ == current_->settings() || (has_failed_ && requested_ == failed_))
        return;
    if (schedule_ != nullptr) {
        // The bank this design brings retires one bank, which may need a place.
        if (!parking_free())
            return;
        const WorkRequest request{WorkRequest::design, epoch_, requested_, nullptr};
        job_in_flight_ = schedule_(schedule_context_, sizeof request, &request);
        return;
    }
    // No worker: the design runs here.
    if (std::unique_ptr<LiveBank> bank = design_bank(requested_)) {
        if (bring_up(*bank)) {
            accept(std::move(bank));
            return;
        }
    }
    failed_ = requested_;
    has_failed_ = true;
}

void LiveCrossover::accept(std::unique_ptr<LiveBank> bank)
{
    latency_change_ = bank->latency() != current_->latency();
    next_ = std::move(bank);
    fade_position_ = 0;
    fade_length_ = latency_change_ ? 2 * fade_frames_ : crossfade_frames_;
}

void LiveCrossover::finish_transition()
{
    retire(std::move(current_));
    current_ = std::move(next_);
    reported_latency_ = current_->latency();
    request_design();
}

void LiveCrossover::retire(std::unique_ptr<LiveBank> bank)
{
    if (!bank)
        return;
    if (schedule_ == nullptr)
        return;  // no worker: freed here, as the design was made here
    if (send_with_bank(schedule_, schedule_context_, WorkRequest{WorkRequest::release, epoch_, {}, nullptr}, bank))
        return;
    for (std::unique_ptr<LiveBank>& place : parked_)
        if (!place) {
            place = std::move(bank);
            return;
        }
    // Not reached: a design starts only while a place is free. Should it be, the bank is
    // freed here rather than lost.
}

void LiveCrossover::retry_parked()
{
    if (schedule_ == nullptr)
        return;
    for (std::unique_ptr<LiveBank>& place : parked_)
        if (place && !send_with_bank(schedule_, schedule_context_, WorkRequest{WorkRequest::release, epoch_, {}, nullptr},
                                     place))
            return;  // the queue is still full
}

bool LiveCrossover::parking_free() const
{
    for (const std::unique_ptr<LiveBank>& place : parked_)
        if (!place)
            return true;
    return false;
}

void LiveCrossover::work(std::uint32_t size, const void* message, Send respond, void* context)
{
    WorkRequest request;
    std::unique_ptr<LiveBank> bank;
    if (!receive(size, message, request, bank))
        return;
    if (request.kind == WorkRequest::release)
        return;  // `bank` frees it
    bank = design_bank(request.settings);
    if (bank && !bring_up(*bank))
        bank.reset();
    // Should the host not take the answer, `bank` frees the design here.
    send_with_bank(respond, context, WorkResult{request.epoch, request.settings, nullptr}, bank);
}

void LiveCrossover::work_response(std::uint32_t size, const void* message)
{
    WorkResult result;
    std::unique_ptr<LiveBank> bank;
    if (!receive(size, message, result, bank))
        return;
    job_in_flight_ = false;
    if (result.epoch != epoch_ || result.settings != requested_ || next_) {
        // Stale: values changed meanwhile, or the stream was restarted.
        retire(std::move(bank));
        request_design();
        return;
    }
    if (!bank) {
        failed_ = result.settings;
        has_failed_ = true;
        return;
    }
    accept(std::move(bank));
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
        bank.start(bank.start_for(history_.frames_written()));
        bool torn = false;
        for (int pass = 0; pass < bring_up_passes && !torn; ++pass) {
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
