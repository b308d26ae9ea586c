// The forward-only reading of a pipe that a decoder is shown: what it keeps, how a seek forward
// is served, and that a read of bytes it no longer keeps fails and is noted, never answered
// with other bytes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <csignal>
#include <thread>
#include <vector>

#include "cli/audio/pipe_input.h"

namespace tessivane {
namespace {

// A pipe fed `count` bytes (the byte at offset i is i mod 251) by a thread, then closed.
class FedPipe {
public:
    explicit FedPipe(std::size_t count)
    {
        std::signal(SIGPIPE, SIG_IGN);  // a reader that stops early ends the writer with EPIPE
        EXPECT_EQ(::pipe(ends_), 0);
        writer_ = std::thread([this, count] {
            std::vector<unsigned char> bytes(count);
            for (std::size_t i = 0; i < count; ++i)
                bytes[i] = static_cast<unsigned char>(i % 251);
            std::size_t done = 0;
            while (done < count) {
                const ssize_t wrote = ::write(ends_[1], bytes.data() + done, count - done);
                if (wrote <= 0)
                    break;
                done += static_cast<std::size_t>(wrote);
            }
            ::close(ends_[1]);
        });
    }
    ~FedPipe()
    {
        ::close(ends_[0]);  // a writer still going ends with EPIPE
        writer_.join();
    }
    int read_end() const { return ends_[0]; }

private:
    int ends_[2] = {-1, -1};
    std::thread writer_;
};

bool holds_offsets(const std::vector<unsigned char>& got, std::uint64_t from)
{
    for (std::size_t i = 0; i < got.size(); ++i)
        if (got[i] != (from + i) % 251)
            return false;
    return true;
}

TEST(PipeInput, TheHeaderStaysAndTheRestIsReadForwardWithinItsWindow)
{
    constexpr std::size_t window = 4096;
    constexpr std::size_t total = 200000;
    FedPipe fed(total);
    PipeInput input(fed.read_end(), window);
    std::vector<unsigned char> got(100);
    ASSERT_EQ(input.read_at(0, got.data(), got.size()), got.size());
    EXPECT_TRUE(holds_offsets(got, 0));
    input.keep_recent_only();
    const std::uint64_t head = input.received();

    // A seek forward is served by reading on; the header and the last bytes stay readable.
    ASSERT_EQ(input.read_at(150000, got.data(), got.size()), got.size());
    EXPECT_TRUE(holds_offsets(got, 150000));
    ASSERT_EQ(input.read_at(150000 - 1000, got.data(), got.size()), got.size());
    EXPECT_TRUE(holds_offsets(got, 150000 - 1000));
    ASSERT_EQ(input.read_at(10, got.data(), got.size()), got.size());
    EXPECT_TRUE(holds_offsets(got, 10));
    EXPECT_FALSE(input.went_back());

    // Bytes between the header and the window are gone: the read stops there and says so.
    EXPECT_EQ(input.read_at(head + 10, got.data(), got.size()), 0u);
    EXPECT_TRUE(input.went_back());

    // At the end, what there is, then nothing.
    EXPECT_EQ(input.read_at(total - 40, got.data(), got.size()), 40u);
    EXPECT_EQ(input.read_at(total, got.data(), got.size()), 0u);
    EXPECT_EQ(input.error(), 0);
    EXPECT_EQ(input.received(), total);
}

TEST(PipeInput, EverythingReadBeforeTheHeaderEndsIsKept)
{
    FedPipe fed(300000);
    PipeInput input(fed.read_end(), 1024);
    std::vector<unsigned char> got(64);
    ASSERT_EQ(input.read_at(250000, got.data(), got.size()), got.size());
    ASSERT_EQ(input.read_at(5, got.data(), got.size()), got.size());
    EXPECT_TRUE(holds_offsets(got, 5));
    EXPECT_GE(input.kept(), 250064u);
    EXPECT_FALSE(input.went_back());
}

TEST(PipeInput, StretchesPassedOverAreNeitherKeptNorServed)
{
    FedPipe fed(400000);
    PipeInput input(fed.read_end(), 1024);
    std::vector<unsigned char> got(64);
    ASSERT_EQ(input.read_at(0, got.data(), got.size()), got.size());
    // Part of it has come already (a block read ahead), the rest is still to come.
    input.pass_over(32, 300000);
    ASSERT_EQ(input.read_at(300000, got.data(), got.size()), got.size());
    EXPECT_TRUE(holds_offsets(got, 300000));
    EXPECT_LT(input.kept(), 70000u) << "what was passed over is not held";
    ASSERT_EQ(input.read_at(0, got.data(), 32), 32u);
    EXPECT_TRUE(holds_offsets(std::vector<unsigned char>(got.begin(), got.begin() + 32), 0));
    EXPECT_FALSE(input.went_back());
    EXPECT_EQ(input.read_at(40, got.data(), got.size()), 0u) << "a stretch passed over is gone";
    EXPECT_TRUE(input.went_back());
}

}  // namespace
}  // namespace tessivane
