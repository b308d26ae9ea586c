// What `tessivane process` writes, end to end: integers rounded to nearest in every container,
// standard output as a stream that starts before the input ends, the same bytes from two runs,
// raw PCM, and the null device as a sink.
#include <poll.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <thread>

#include "cli_support.h"

namespace tessivane::cli_test {
namespace {

constexpr int rate_44k = 44100;

// The helpers record a failed exit code with EXPECT, so the test goes on after it and still gets
// the result to inspect; a later check on a missing or short output then fails as well.
class OutputTest : public CliTest {
protected:
    CommandResult ok(const std::vector<std::string>& args)
    {
        const CommandResult result = run(args);
        EXPECT_EQ(result.exit_code, 0) << describe(result);
        return result;
    }
    // For command lines that need a pipe or a redirection, which an argument list cannot express.
    // The command line goes into the failure message because the result alone does not show it.
    CommandResult ok_shell(const std::string& command_line)
    {
        const CommandResult result = run_shell(command_line);
        EXPECT_EQ(result.exit_code, 0) << command_line << "\n" << describe(result);
        return result;
    }
};

// Stereo white noise at a quarter of full scale, the same on every run.
std::vector<double> noise(std::size_t frames)
{
    // The fixed seed makes each call with the same length return the same values, and a longer
    // call begins with the values of a shorter one.
    std::mt19937_64 generator(20240613);
    std::uniform_real_distribution<double> uniform(-0.25, 0.25);
    // Left and right alternate, so frame i is at 2 * i and 2 * i + 1.
    std::vector<double> values(2 * frames);
    for (double& value : values)
        value = uniform(generator);
    return values;
}

std::vector<char> bytes_of(const std::string& path)
{
    const std::string text = read_text(path);
    return std::vector<char>(text.begin(), text.end());
}

std::uint32_t le32(const std::vector<char>& bytes, std::size_t at)
{
    std::uint32_t value = 0;
    // Starts from the highest byte and shifts each further one in below it: 01 02 00 00 gives
    // 0x0201, or 513. The cast to unsigned char matters where char is signed, since a byte of FF
    // would otherwise widen to -1 and set all the higher bits. The caller must make sure that four
    // bytes exist from `at` on.
    for (int i = 3; i >= 0; --i)
        value = value << 8 | static_cast<unsigned char>(bytes[at + i]);
    return value;
}

// A CAF whose data chunk says -1 (runs to the end), given the length its bytes have, so that
// libsndfile reads it.
void give_caf_its_length(const std::string& path)
{
    std::vector<char> bytes = bytes_of(path);
    const std::string text(bytes.begin(), bytes.end());
    // The search starts behind the eight bytes of the CAF file header.
    const std::size_t data = text.find("data", 8);
    ASSERT_NE(data, std::string::npos);
    ASSERT_EQ(text.substr(data + 4, 8), std::string(8, '\xFF')) << "streamed: length unknown";
    // The chunk's own header takes 12 bytes, four of type and eight of length; what follows it up
    // to the end of the file is the length to store.
    std::uint64_t size = bytes.size() - data - 12;
    // CAF numbers are big-endian, so the lowest byte goes last: a size of 300 puts 44 in the
    // eighth byte and 1 in the seventh.
    for (int i = 7; i >= 0; --i, size >>= 8)
        bytes[data + 4 + i] = static_cast<char>(size & 0xFF);
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before the caller opens it.
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TEST_F(OutputTest, EveryIntegerFormatRoundsToNearestWithAMeanErrorOfZero)
{
    // One second of noise, six channels of it out; measured against the double output.
    write_audio(path("noise.wav"), 2, rate_44k, noise(rate_44k), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Double output is not rounded to integer steps, so it serves as the exact value for each
    // sample of the integer files below.
    ok({"process", "noise.wav", "-o", "out/reference.wav", "--format", "double"});
    const Audio reference = read_audio(path("out/reference.wav"));
    const struct {
        const char* extension;
        const char* format;
        bool dither;
    } cases[] = {
        {"wav", "pcm16", false},  {"wav", "pcm16", true},  {"wav", "pcm24", false},  {"aiff", "pcm16", false},
        {"aiff", "pcm16", true},  {"aiff", "pcm24", false}, {"caf", "pcm16", false},  {"caf", "pcm16", true},
        {"caf", "pcm24", false},  {"w64", "pcm16", false},  {"w64", "pcm16", true},   {"w64", "pcm24", false},
        {"au", "pcm16", false},   {"au", "pcm16", true},    {"au", "pcm24", false},   {"rf64", "pcm16", false},
        {"rf64", "pcm16", true},  {"rf64", "pcm24", false}, {"flac", "pcm16", false}, {"flac", "pcm16", true},
        {"flac", "pcm24", false},
    };
    for (const auto& c : cases) {
        const std::string name = std::string("out/") + c.format + (c.dither ? "-dither." : ".") + c.extension;
        SCOPED_TRACE(name);
        std::vector<std::string> args = {"process", "noise.wav", "-o", name, "--format", c.format};
        // Dither is what a pcm16 run does when nothing is said, so the cases with dither pass no
        // option and the others must switch it off.
        if (!c.dither)
            args.push_back("--no-dither");
        const CommandResult result = ok(args);
        EXPECT_EQ(result.out.find("TPDF dither") != std::string::npos, c.dither) << result.out;
        const Audio written = read_audio(path(name));
        ASSERT_EQ(written.values.size(), reference.values.size());
        // The steps per unit of full scale are 2^15 for 16 bits and 2^23 for 24 bits. The product
        // below is thus the error in steps of the format, and one pair of limits fits both.
        const double steps = std::string(c.format) == "pcm16" ? 32768.0 : 8388608.0;
        double sum = 0.0;
        double largest = 0.0;
        for (std::size_t i = 0; i < written.values.size(); ++i) {
            const double error = (written.values[i] - reference.values[i]) * steps;
            sum += error;
            largest = std::max(largest, std::abs(error));
        }
        const double mean = sum / static_cast<double>(written.values.size());
        // Rounding down instead of to nearest would shift the mean by half a step. With six
        // channels of 44100 samples, chance moves it by about 0.001 of a step even with dither, so
        // 0.01 leaves ample room.
        EXPECT_LT(std::abs(mean), 0.01) << "mean error in steps";
        // Rounded to nearest: half a step at most; with TPDF dither of one step each way, 1.5.
        EXPECT_LE(largest, c.dither ? 1.5 : 0.5) << "largest error in steps";
    }
}

TEST_F(OutputTest, ABandThatShouldBeSilentIsExactlyZeroWithoutDither)
{
    // A 5 kHz sine: its low band holds values far below half a step, which round to 0.
    constexpr std::size_t frames = 20000;
    std::vector<double> sine(2 * frames);
    for (std::size_t i = 0; i < frames; ++i) {
        // Ramps over 4000 frames at both ends, because an abrupt start or stop would spread energy
        // into the low band. The inner min is the distance to the nearer end: frame 2000 gets 0.5,
        // and frame 10000, 9999 from the end, is capped at 4000 and gets 1.
        const double fade = std::min<double>(std::min(i, frames - 1 - i), 4000.0) / 4000.0;
        sine[2 * i] = sine[2 * i + 1] = 0.5 * fade * std::sin(2.0 * M_PI * 5000.0 * i / rate_44k);
    }
    write_audio(path("sine.wav"), 2, rate_44k, sine, SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    write_audio(path("silence.wav"), 2, rate_44k, std::vector<double>(2 * frames, 0.0), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    ok({"process", "sine.wav", "-o", "out/sine-double.wav", "--format", "double"});
    const Audio precise = read_audio(path("out/sine-double.wav"));
    double low_peak = 0.0;
    // Negative values are the telling ones: rounding down would turn even the tiniest of them into
    // -1 step, while rounding to nearest gives 0.
    std::size_t low_negative = 0;
    for (std::size_t i = 0; i < precise.frames(); ++i)
        for (int c = 0; c < 2; ++c) {
            low_peak = std::max(low_peak, std::abs(precise.at(i, c)));
            low_negative += precise.at(i, c) < 0.0;
        }
    ASSERT_GT(low_negative, 100u) << "the low band is not exactly silent before rounding";
    // Both preconditions must hold for the zeros expected below to mean anything: the band has
    // content, and all of it lies within half a step, where rounding to nearest can give nothing
    // but 0.
    ASSERT_LT(low_peak * 32768.0, 0.5) << "but far below half a step of 16 bits";

    const struct {
        const char* input;
        const char* format;
    } signals[] = {{"sine.wav", "pcm16"}, {"silence.wav", "pcm16"}, {"silence.wav", "pcm24"}};
    for (const auto& [input, format] : signals)
        for (const char* extension : {"wav", "aiff", "caf", "w64", "au", "rf64", "flac"}) {
            const std::string name = std::string("out/") + input + "-" + format + "." + extension;
            SCOPED_TRACE(name);
            ok({"process", input, "-o", name, "--format", format, "--no-dither"});
            const Audio written = read_audio(path(name));
            ASSERT_EQ(written.frames(), frames);
            std::size_t nonzero = 0;
            // Channels 0 and 1 are the low band. Each comparison counts as 0 or 1, so a frame adds
            // up to 2.
            for (std::size_t i = 0; i < written.frames(); ++i)
                nonzero += (written.at(i, 0) != 0.0) + (written.at(i, 1) != 0.0);
            EXPECT_EQ(nonzero, 0u) << "low band samples off zero";
            // The sine is present in the higher bands, so all six channels can be held to zero for
            // the silent input alone.
            if (std::string(input) == "silence.wav") {
                EXPECT_TRUE(std::all_of(written.values.begin(), written.values.end(), [](double v) { return v == 0.0; }));
            }
        }
}

TEST_F(OutputTest, StandardOutputIsAStreamWithItsLengthUnknownAndNoTemporaryCopy)
{
    write_audio(path("in.wav"), 2, rate_44k, noise(9000), SF_FORMAT_WAV | SF_FORMAT_PCM_24);
    // No temporary folder to stage a copy in: a stream needs none.
    const std::string no_temporaries = "TMPDIR=" + path("none") + " ";
    const struct {
        const char* type;
        const char* format;
        // Compared over strlen characters, so the text must not contain a zero byte; the four FF
        // bytes stand where a finished file has its size.
        const char* header;  // what the stream begins with
    } cases[] = {
        {"wav", "pcm24", "RIFF\xFF\xFF\xFF\xFFWAVE"}, {"wav", "float", "RIFF\xFF\xFF\xFF\xFFWAVE"},
        {"rf64", "pcm16", "RF64\xFF\xFF\xFF\xFFWAVEds64"}, {"caf", "pcm24", "caff"},
        {"flac", "pcm24", "fLaC"},  {"au", "pcm16", ".snd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.type) + " " + c.format);
        const std::string file = std::string("out/file-") + c.format + "." + c.type;
        const std::string piped = std::string("out/piped-") + c.format + "." + c.type;
        ok({"process", "in.wav", "-o", file, "--format", c.format});
        // Going through cat makes standard output a pipe, which cannot seek, so the header cannot
        // be filled in afterwards as in a file.
        ok_shell(no_temporaries + "$TESSIVANE process in.wav -o - -t " + c.type + " --format " + c.format + " | cat > " +
                 piped);
        const std::vector<char> bytes = bytes_of(path(piped));
        ASSERT_GT(bytes.size(), 100u);
        EXPECT_EQ(std::string(bytes.begin(), bytes.begin() + std::strlen(c.header)), c.header);
        const std::string text(bytes.begin(), bytes.end());
        if (std::string(c.type) == "wav" || std::string(c.type) == "rf64") {
            const std::size_t data = text.find("data");
            ASSERT_NE(data, std::string::npos);
            EXPECT_EQ(le32(bytes, data + 4), 0xFFFFFFFFu) << "the data chunk's length is unknown";
            EXPECT_EQ(text.find("PEAK"), std::string::npos) << "no peaks that only a finished file could give";
            // The search stops at the data chunk, so sample bytes that happen to spell the word
            // cannot match.
            EXPECT_EQ(text.substr(0, data).find("fact"), std::string::npos);
        }
        // This has to come after the checks on the raw stream and before the file is read back,
        // since it rewrites the piped file in place.
        if (std::string(c.type) == "caf")
            give_caf_its_length(path(piped));
        const Audio from_pipe = read_audio(path(piped));
        const Audio from_file = read_audio(path(file));
        EXPECT_EQ(from_pipe.channels, 6);
        // The pcm16 cases run with dither on, so equality here also requires the dither to repeat
        // from one run to the next.
        EXPECT_TRUE(from_pipe.values == from_file.values) << "the same samples as the file";
    }

    // A stream that cannot be written says why, as a file does.
    for (const char* type : {"wav", "caf", "raw"}) {
        SCOPED_TRACE(type);
        // Each write to /dev/full fails with "no space left". With -q nothing else is expected on
        // standard error, so the message can be compared in full.
        const CommandResult full = run_shell("$TESSIVANE process in.wav -q -o - -t " + std::string(type) + " > /dev/full");
        EXPECT_EQ(full.exit_code, 1) << describe(full);
        EXPECT_EQ(full.err, "tessivane: standard output: cannot write: No space left on device\n");
    }

    // Containers whose header must give the length are refused, naming those that can go.
    for (const char* type : {"aiff", "w64"}) {
        SCOPED_TRACE(type);
        // A shell pipeline normally reports the status of its last command, here cat, so the
        // refusal is recognised by its message.
        const CommandResult refused = run_shell("$TESSIVANE process in.wav -o - -t " + std::string(type) + " | cat > out/x");
        EXPECT_NE(refused.err.find("cannot be written to a pipe, its header must give the length; the types that can: "
                                   "wav, wave, rf64, caf, au, raw, pcm, flac"),
                  std::string::npos)
            << refused.err;
    }
}

// Starts tessivane with standard input and output on the given descriptors (and standard
// error into the fixture's file), as CliTest::start does for files.
pid_t start_between(const CliTest& test, const std::vector<std::string>& args, int input, int output)
{
    // The parent gets the child's process id at once and must later collect it with finish. It
    // must also close its own copies of the child's pipe ends, or neither side would ever see the
    // other's stream end.
    const pid_t child = ::fork();
    if (child == 0) {
        ::dup2(input, STDIN_FILENO);
        ::dup2(output, STDOUT_FILENO);
        // Standard error goes to a file, not a pipe, so a child with much to report cannot stall
        // on it.
        const int err = ::open(test.err_file().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        ::dup2(err, STDERR_FILENO);
        if (::chdir(test.dir_.c_str()) != 0)
            ::_exit(127);
        ::setenv("XDG_CONFIG_HOME", (test.dir_ + "/config").c_str(), 1);
        ::setenv("HOME", test.dir_.c_str(), 1);
        // A setting already in the environment wins over the default list of suppressions.
        if (std::getenv("LSAN_OPTIONS") == nullptr)
            ::setenv("LSAN_OPTIONS", (std::string("suppressions=") + TESSIVANE_LEAK_SUPPRESSIONS).c_str(), 1);
        // argv holds pointers into these strings, so the list must be complete before the pointers
        // are taken and must not change until execv.
        std::vector<std::string> text = {tool_path()};
        text.insert(text.end(), args.begin(), args.end());
        std::vector<char*> argv;
        for (std::string& word : text)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        // Runs after the dup2 calls, since the descriptors passed in may themselves be among those
        // closed here; 0, 1 and 2 stay open across execv.
        for (int fd = 3; fd < 256; ++fd)
            ::close(fd);  // the test's ends of the pipes, so that the tool sees their ends
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    return child;
}

void write_fully(int descriptor, const void* bytes, std::size_t count)
{
    const char* next = static_cast<const char*>(bytes);
    // A pipe may accept fewer bytes than offered, so the loop moves on by what was taken. It
    // blocks while the pipe is full, and thus needs a reader at work on the other end. A failed
    // assertion leaves this function, not the calling test.
    while (count > 0) {
        const ssize_t written = ::write(descriptor, next, count);
        ASSERT_GT(written, 0) << std::strerror(errno);
        next += written;
        count -= static_cast<std::size_t>(written);
    }
}

// The files a running process has open whose path begins with `prefix`, as their
// descriptors' numbers.
std::vector<int> open_files_under(pid_t process, const std::string& prefix)
{
    std::vector<int> found;
    std::error_code error;
    // With the error code, a process that has already gone gives an empty list instead of an
    // exception.
    for (const auto& entry : std::filesystem::directory_iterator("/proc/" + std::to_string(process) + "/fd", error)) {
        const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
        // rfind with position 0 tests for a prefix without searching further. The links hold
        // absolute paths, so the prefix must be absolute too. A descriptor closed between listing
        // and reading is skipped.
        if (!error && target.rfind(prefix, 0) == 0)
            found.push_back(std::stoi(entry.path().filename().string()));
    }
    return found;
}

// Where a process's descriptor stands in its file ("pos:" in /proc/PID/fdinfo/FD).
long long file_position(pid_t process, int descriptor)
{
    std::istringstream info(read_text("/proc/" + std::to_string(process) + "/fdinfo/" + std::to_string(descriptor)));
    std::string key;
    long long position = -1;
    info >> key >> position;
    // The first line of fdinfo reads "pos:" and then the offset in bytes. Anything else gives -1,
    // which the caller's check for at least 0 turns into a failure.
    return key == "pos:" ? position : -1;
}

TEST_F(OutputTest, TheFirstBytesOfAStreamLeaveWhileMostOfTheInputIsStillUnread)
{
    // Ten seconds in; the output pipe is read once and then left full, which holds the run up a
    // few blocks after the first bytes. They must come while the input is still being read:
    // a run that staged its output would send nothing before it had read everything.
    write_audio(path("long.wav"), 2, rate_44k, noise(10 * rate_44k), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // 441000 frames of eight bytes make about 3.5 MB, so the limit of half the file is far more
    // than the run can consume before the full pipe stops it.
    const auto size = static_cast<long long>(std::filesystem::file_size(path("long.wav")));
    for (const char* type : {"wav", "flac"}) {
        SCOPED_TRACE(type);
        int from_tool[2];
        ASSERT_EQ(::pipe(from_tool), 0);
        const int nothing = ::open("/dev/null", O_RDONLY);
        const pid_t child =
            start_between(*this, {"process", "long.wav", "-o", "-", "-t", type, "-q"}, nothing, from_tool[1]);
        ::close(nothing);
        ::close(from_tool[1]);
        std::vector<char> first(4096);
        // Blocks until the tool has written something. Nothing is read after this, so the pipe
        // fills and the tool stays alive, with its input open, for the two looks into /proc.
        const ssize_t got = ::read(from_tool[0], first.data(), first.size());
        ASSERT_GT(got, 0);
        const std::vector<int> inputs = open_files_under(child, path("long.wav"));
        ASSERT_EQ(inputs.size(), 1u) << "the input is open as the first bytes arrive";
        const long long position = file_position(child, inputs[0]);
        EXPECT_GE(position, 0);
        EXPECT_LT(position, size / 2) << "of " << size << " bytes of input";
        ::kill(child, SIGTERM);
        ::close(from_tool[0]);
        // The run is ended on purpose, so its exit code is not checked; the call collects the
        // child before the next type starts.
        finish(child);
    }
}

TEST_F(OutputTest, TheFirstBytesFromAPipeLeaveBeforeTheInputEnds)
{
    // A producer that writes a WAV header and the first two seconds, then waits for the first
    // bytes of the output before it writes the last second and ends its stream.
    constexpr std::size_t first_frames = 2 * rate_44k;
    constexpr std::size_t total_frames = 3 * rate_44k;
    write_audio(path("whole.wav"), 2, rate_44k, noise(total_frames), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::vector<char> whole = bytes_of(path("whole.wav"));
    // A stereo float frame takes eight bytes, so 8 * 44100 = 352800 bytes, the last second, are
    // held back.
    const std::size_t first_bytes = whole.size() - 8 * (total_frames - first_frames);
    std::filesystem::create_directories(path("spool"));
    ::setenv("TMPDIR", path("spool").c_str(), 1);

    int to_tool[2];
    int from_tool[2];
    ASSERT_EQ(::pipe(to_tool), 0);
    ASSERT_EQ(::pipe(from_tool), 0);
    // If the tool exits early, writing to its pipe would otherwise kill the test program; ignored,
    // the signal becomes an error that write_fully reports.
    std::signal(SIGPIPE, SIG_IGN);
    // The child is forked before the producer thread exists, as its code up to execv allocates
    // memory, which is not allowed after a fork from a process with several threads. It inherits
    // the TMPDIR set above, which is then removed again for the test itself.
    const pid_t child = start_between(*this, {"process", "-", "-o", "-", "-t", "wav", "-q"}, to_tool[0], from_tool[1]);
    ::unsetenv("TMPDIR");
    ::close(to_tool[0]);
    ::close(from_tool[1]);
    std::atomic<bool> output_seen{false};
    // A thread of its own is needed because two seconds of audio do not fit in a pipe: written
    // from the main thread, they could block while nobody reads the tool's output.
    std::thread producer([&] {
        write_fully(to_tool[1], whole.data(), first_bytes);
        // A generous bound: the order is what is checked, not the time.
        for (int tries = 0; tries < 300 && !output_seen; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        write_fully(to_tool[1], whole.data() + first_bytes, whole.size() - first_bytes);
        ::close(to_tool[1]);
    });

    pollfd ready{from_tool[0], POLLIN, 0};
    // Nothing has been read yet, so output_seen is still false and the producer is holding back
    // the last second. Output that arrives now cannot depend on the end of the input.
    const int polled = ::poll(&ready, 1, 30000);
    EXPECT_EQ(polled, 1) << "no output while the input is still open";
    EXPECT_TRUE(open_files_under(child, path("spool")).empty()) << "standard input is copied whole before it is read";
    std::vector<char> output(1 << 16);
    std::vector<char> received;
    ssize_t got = 0;
    while ((got = ::read(from_tool[0], output.data(), output.size())) > 0) {
        // Lets the producer send the rest. The loop then runs until read returns 0, when the tool
        // has closed its end.
        output_seen = true;
        received.insert(received.end(), output.begin(), output.begin() + got);
    }
    producer.join();
    ::close(from_tool[0]);
    const CommandResult result = finish(child);
    EXPECT_EQ(result.exit_code, 0) << describe(result);
    std::ofstream(path("out/streamed.wav"), std::ios::binary)
        .write(received.data(), static_cast<std::streamsize>(received.size()));
    // All 132300 frames must come back, so the second sent after the wait was processed too.
    EXPECT_EQ(read_audio(path("out/streamed.wav")).frames(), total_frames);
}

TEST_F(OutputTest, ASignalEndsARunWaitingOnAStalledPipeAndLeavesNoTemporary)
{
    // The producer sends a header and a second of a longer WAV, then nothing, and keeps its end open.
    write_audio(path("whole.wav"), 2, rate_44k, noise(4 * rate_44k), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    const std::vector<char> whole = bytes_of(path("whole.wav"));
    // A 16-bit stereo frame takes four bytes; the last three of the four seconds are never sent.
    const std::size_t first_bytes = whole.size() - 4 * 3 * rate_44k;
    for (const char* kind : {"a WAV", "three FLAC files"}) {
        SCOPED_TRACE(kind);
        // The folder must be empty at the start, since the wait below takes the first entry in it
        // as the sign that this run has begun.
        std::filesystem::remove_all(path("out"));
        std::filesystem::create_directories(path("out"));
        int to_tool[2];
        ASSERT_EQ(::pipe(to_tool), 0);
        const int nothing = ::open("/dev/null", O_WRONLY);
        std::vector<std::string> args = {"process", "-", "-o", "out/x.wav", "-q"};
        if (std::string(kind) == "three FLAC files")
            args = {"process", "-", "-o", "out/x.flac", "--split", "-q"};
        const pid_t child = start_between(*this, args, to_tool[0], nothing);
        ::close(to_tool[0]);
        ::close(nothing);
        write_fully(to_tool[1], whole.data(), first_bytes);
        // The output is under way once its temporary exists; then the run waits on the pipe.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (entries("out").empty() && std::chrono::steady_clock::now() < give_up)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_FALSE(entries("out").empty());
        // Gives the run time to use up what was sent and settle into waiting for more.
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        ::kill(child, SIGTERM);
        // The write end closes after this, so the signal is what ends the run and not the end of
        // its input.
        const CommandResult result = finish(child);
        ::close(to_tool[1]);
        // SIGTERM is 15 on Linux, so the expected code is 143, the value a shell reports for a
        // command ended by that signal.
        EXPECT_EQ(result.exit_code, 128 + SIGTERM) << describe(result);
        EXPECT_TRUE(entries("out").empty());
    }
}

TEST_F(OutputTest, TwoRunsGiveTheSameBytesForEveryType)
{
    write_audio(path("in.wav"), 2, rate_44k, noise(6000), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    // Opus does not take 44100 Hz, so its run gets an input at 48000 Hz.
    write_audio(path("in48.wav"), 2, 48000, noise(6000), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const std::vector<std::string> runs[] = {
        {"process", "in.wav", "-o", "out/R.wav"},
        {"process", "in.wav", "-o", "out/R-double.wav", "--format", "double"},
        {"process", "in.wav", "-o", "out/R-pcm16.wav", "--format", "pcm16"},
        {"process", "in.wav", "-o", "out/R.rf64"},
        {"process", "in.wav", "-o", "out/R.aiff"},
        {"process", "in.wav", "-o", "out/R.caf"},
        {"process", "in.wav", "-o", "out/R.w64"},
        {"process", "in.wav", "-o", "out/R.au"},
        {"process", "in.wav", "-o", "out/R.flac"},
        {"process", "in.wav", "-o", "out/R.raw"},
        {"process", "in.wav", "-o", "out/R.ogg", "--split"},
        {"process", "in48.wav", "-o", "out/R.opus", "--split"},
        {"process", "in.wav", "-o", "out/R.mp3", "--split"},
    };
    const char* const streams[] = {"wav", "rf64", "caf", "flac", "au", "raw"};
    // The second run a second later, where a time stamp would show.
    for (const char* round : {"1", "2"}) {
        // Each list is copied, so the R in `runs` is still there for the second round.
        for (std::vector<std::string> args : runs) {
            std::string& output = args[3];
            // R stands for the round and must be the first capital R in the path, which is the
            // fourth argument of each run: out/R-pcm16.wav becomes out/1-pcm16.wav.
            output.replace(output.find('R'), 1, round);
            ok(args);
        }
        for (const char* type : streams)
            ok_shell(std::string("$TESSIVANE process in.wav -o - -t ") + type + " | cat > out/stream" + round + "." + type);
        if (std::string(round) == "1")
            std::this_thread::sleep_for(std::chrono::milliseconds(1100));
    }
    std::size_t compared = 0;
    for (const std::string& name : entries("out")) {
        if (name[0] == '1' || name.rfind("stream1", 0) == 0) {
            std::string other = name;
            // Replaces the first 1 alone, which is the round: 1-pcm16.wav is paired with
            // 2-pcm16.wav, and stream1.wav with stream2.wav.
            other[other.find('1')] = '2';
            SCOPED_TRACE(name);
            const std::vector<char> first = bytes_of(path("out/" + name));
            EXPECT_FALSE(first.empty());
            EXPECT_TRUE(first == bytes_of(path("out/" + other))) << "differs from " << other;
            ++compared;
        }
    }
    // Ten runs write one file, three split runs write three each, and six streams are added: 25
    // pairs. Without this count, a missing output would go unnoticed. A new entry in `runs` has to
    // be added to the sum.
    EXPECT_EQ(compared, 10u + 3 * 3 + std::size(streams)) << "every output of both rounds";
}

TEST_F(OutputTest, RawPcmIsTheSamplesOfTheWavWithoutItsHeader)
{
    constexpr std::size_t frames = 5000;
    write_audio(path("in.wav"), 2, rate_44k, noise(frames), SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    const struct {
        const char* format;
        int subtype;
        std::size_t bytes;
    } formats[] = {{"pcm16", SF_FORMAT_PCM_16, 2}, {"pcm24", SF_FORMAT_PCM_24, 3}, {"float", SF_FORMAT_FLOAT, 4},
                   {"double", SF_FORMAT_DOUBLE, 8}};
    for (const auto& f : formats) {
        SCOPED_TRACE(f.format);
        const std::string wav = std::string("out/") + f.format + ".wav";
        ok({"process", "in.wav", "-o", wav, "--format", f.format, "--no-dither"});
        const Audio expected = read_audio(path(wav));
        const std::string options = std::string(" --no-dither --format ") + f.format;
        // Each pair holds the end of a command line and the path it fills: raw chosen by .raw, by
        // .pcm, by -t without an extension, and through a pipe.
        const std::string ways[][2] = {
            {"-o out/a-" + std::string(f.format) + ".raw", std::string("out/a-") + f.format + ".raw"},
            {"-o out/b-" + std::string(f.format) + ".pcm", std::string("out/b-") + f.format + ".pcm"},
            {"-o out/c-" + std::string(f.format) + " -t raw", std::string("out/c-") + f.format},
            {"-o - -t raw | cat > out/d-" + std::string(f.format), std::string("out/d-") + f.format},
        };
        for (const auto& way : ways) {
            SCOPED_TRACE(way[0]);
            const CommandResult result = ok_shell("$TESSIVANE process in.wav" + options + " " + way[0]);
            // The summary may be on either stream. A search that finds nothing gives npos, so the
            // sum equals 2 * npos, with unsigned wrap-around, when both fail; a hit in one of them
            // gives another value.
            EXPECT_NE(result.out.find("little-endian, no header") + result.err.find("little-endian, no header"),
                      2 * std::string::npos)
                << describe(result);
            // For pcm16 this is 5000 * 6 * 2 = 60000 bytes; even a small header would change it.
            EXPECT_EQ(std::filesystem::file_size(path(way[1])), frames * 6 * f.bytes) << "no header";
            SF_INFO info{};
            // A raw file does not describe itself, so libsndfile must be told channels, rate, byte
            // order and sample type before it opens one.
            info.channels = 6;
            info.samplerate = rate_44k;
            info.format = SF_FORMAT_RAW | SF_ENDIAN_LITTLE | f.subtype;
            SNDFILE* file = sf_open(path(way[1]).c_str(), SFM_READ, &info);
            ASSERT_NE(file, nullptr) << sf_strerror(nullptr);
            std::vector<double> values(frames * 6);
            EXPECT_EQ(sf_readf_double(file, values.data(), frames), static_cast<sf_count_t>(frames));
            sf_close(file);
            EXPECT_TRUE(values == expected.values) << "the WAV's samples, in its byte order";
        }
    }
}

TEST_F(OutputTest, TheNullDeviceRunsTheWholeJobAndWritesNothing)
{
    write_audio(path("in.wav"), 2, rate_44k, noise(7000), SF_FORMAT_WAV | SF_FORMAT_PCM_16);
    // A link to the device must be treated as the device itself, although its name does not show
    // it.
    std::filesystem::create_symlink("/dev/null", path("sink"));
    const struct {
        std::vector<std::string> args;
        const char* target;
        const char* format;
    } cases[] = {
        {{"process", "in.wav", "-o", "/dev/null"}, "/dev/null", "WAV 16-bit"},
        {{"process", "in.wav", "-o", "/dev/null", "-t", "flac"}, "/dev/null", "FLAC 16-bit"},
        {{"process", "in.wav", "-o", "sink", "-t", "caf", "--format", "float"}, "sink", "CAF 32-bit float"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.args[3] + " " + c.format);
        const CommandResult result = ok(c.args);
        // 7000 samples at 44100 Hz last 0.1587 s, printed as 0.159.
        EXPECT_NE(result.out.find(std::string("in.wav -> ") + c.target +
                                  " (the null device: nothing written): 6 channels LowL LowR MidL MidR HighL HighR, "
                                  "44100 Hz, 7000 samples (0.159 s), " + c.format),
                  std::string::npos)
            << result.out;
        EXPECT_TRUE(entries("out").empty());
        // A run that wrote a temporary and renamed it over its target would have replaced the link
        // with a file.
        EXPECT_TRUE(std::filesystem::is_symlink(path("sink")));
    }
    for (const auto& entry : std::filesystem::directory_iterator("/dev"))
        EXPECT_EQ(entry.path().filename().string().find(".null.part-"), std::string::npos) << "no temporary beside it";
    const CommandResult split = run({"process", "in.wav", "-o", "/dev/null", "--split"});
    EXPECT_EQ(split.exit_code, 2) << describe(split);
    EXPECT_NE(split.err.find("leave out --split for a run that writes nothing"), std::string::npos) << split.err;
}

}  // namespace
}  // namespace tessivane::cli_test
