#include "cli/audio/pipe_input.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "cli/common/tool_error.h"

namespace tessivane {

namespace {

// The most read from the pipe at once.
constexpr std::size_t read_piece = std::size_t(1) << 16;

}  // namespace

PipeInput::PipeInput(int descriptor, std::size_t window) : descriptor_(descriptor), window_limit_(window) {}

void PipeInput::keep_recent_only()
{
    if (header_done_)
        return;
    header_done_ = true;
    window_start_ = head_.size();
}

bool PipeInput::read_more()
{
    if (ended_ || error_ != 0)
        return false;
    std::vector<unsigned char>& into = header_done_ ? window_ : head_;
    const std::size_t before = into.size();
    into.resize(before + read_piece);
    for (;;) {
        const ssize_t got = ::read(descriptor_, into.data() + before, read_piece);
        if (got < 0 && errno == EINTR) {
            if (interrupted()) {
                error_ = EINTR;
                into.resize(before);
                return false;
            }
            continue;
        }
        into.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
        if (got < 0)
            error_ = errno;
        if (got == 0)
            ended_ = true;
        return got > 0;
    }
}

std::size_t PipeInput::read_at(std::uint64_t offset, unsigned char* into, std::size_t count)
{
    std::size_t done = 0;
    while (done < count) {
        const std::uint64_t at = offset + done;
        if (at < head_.size()) {
            const std::size_t part = static_cast<std::size_t>(std::min<std::uint64_t>(count - done, head_.size() - at));
            std::memcpy(into + done, head_.data() + at, part);
            done += part;
            continue;
        }
        if (!header_done_) {
            if (!read_more())
                break;
            continue;
        }
        if (at < window_start_) {
            went_back_ = true;
            break;
        }
        if (at < received()) {
            const std::size_t within = static_cast<std::size_t>(at - window_start_);
            const std::size_t part = std::min(count - done, window_.size() - within);
            std::memcpy(into + done, window_.data() + within, part);
            done += part;
            continue;
        }
        // Drops what is neither recent nor asked for, then reads on.
        if (window_.size() > 2 * window_limit_) {
            const std::uint64_t keep_from = std::min<std::uint64_t>(at, received() - window_limit_);
            const std::size_t drop = static_cast<std::size_t>(keep_from - window_start_);
            window_.erase(window_.begin(), window_.begin() + static_cast<std::ptrdiff_t>(drop));
            window_start_ = keep_from;
        }
        if (!read_more())
            break;
    }
    return done;
}

}  // namespace tessivane
