// What the command-line tests share: a fixture with a temporary folder and its own settings
// location, running the built `tessivane` in it, and audio files written and read with
// libsndfile.
#ifndef TESSIVANE_TESTS_CLI_SUPPORT_H
#define TESSIVANE_TESTS_CLI_SUPPORT_H

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <variant>
#include <vector>

extern char** environ;

namespace tessivane::cli_test {

inline const char* tool_path() { return TESSIVANE_TOOL_PATH; }

using RecordValue = std::variant<std::int32_t, double>;

// A settings file's records by key (the component's image or the file beside it), read
// independently of the tool: u32 name length, name, u32 data
// length, data (4 bytes of integer or 8 of double, little-endian). Empty on any inconsistency.
inline std::map<std::string, RecordValue> parse_records(const std::string& bytes)
{
    std::map<std::string, RecordValue> values;
    const auto u32 = [&](std::size_t at) {
        std::uint32_t value = 0;
        std::memcpy(&value, bytes.data() + at, 4);
        return value;
    };
    std::size_t at = 0;
    while (at < bytes.size()) {
        if (bytes.size() - at < 4 || u32(at) > bytes.size() - at - 4)
            return {};
        const std::string name = bytes.substr(at + 4, u32(at));
        at += 4 + name.size();
        if (bytes.size() - at < 4 || u32(at) > bytes.size() - at - 4)
            return {};
        const std::uint32_t length = u32(at);
        at += 4;
        if (length == 4) {
            std::int32_t value;
            std::memcpy(&value, bytes.data() + at, 4);
            values[name] = value;
        } else if (length == 8) {
            double value;
            std::memcpy(&value, bytes.data() + at, 8);
            values[name] = value;
        } else {
            return {};
        }
        at += length;
    }
    return values;
}

inline const char* module_path() { return TESSIVANE_MODULE_PATH; }

struct CommandResult {
    int exit_code = -1;
    std::string out;
    std::string err;
};

struct Audio {
    int channels = 0;
    int rate = 0;
    int format = 0;
    std::vector<double> values;  // interleaved
    std::size_t frames() const { return channels == 0 ? 0 : values.size() / channels; }
    double at(std::size_t frame, int channel) const { return values[frame * channels + channel]; }
};

inline std::string read_text(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_audio(const std::string& path, int channels, int rate, const std::vector<double>& values,
                        int format = SF_FORMAT_WAV | SF_FORMAT_DOUBLE)
{
    SF_INFO info{};
    info.channels = channels;
    info.samplerate = rate;
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    ASSERT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    sf_command(file, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    ASSERT_EQ(sf_writef_double(file, values.data(), static_cast<sf_count_t>(values.size() / channels)),
              static_cast<sf_count_t>(values.size() / channels));
    sf_close(file);
}

inline Audio read_audio(const std::string& path)
{
    Audio audio;
    SF_INFO info{};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    EXPECT_NE(file, nullptr) << path << ": " << sf_strerror(nullptr);
    if (file == nullptr)
        return audio;
    audio.channels = info.channels;
    audio.rate = info.samplerate;
    audio.format = info.format;
    // Read to the end: a FLAC stream without samples gives no length.
    std::vector<double> block(4096 * static_cast<std::size_t>(info.channels));
    for (sf_count_t got; (got = sf_readf_double(file, block.data(), 4096)) > 0;)
        audio.values.insert(audio.values.end(), block.begin(), block.begin() + got * info.channels);
    if (info.frames != SF_COUNT_MAX) {
        EXPECT_EQ(static_cast<sf_count_t>(audio.frames()), info.frames) << path << ": the length its header gives";
    }
    sf_close(file);
    return audio;
}

// Stereo silence with a unit impulse in both channels at `position`.
inline std::vector<double> stereo_impulse(std::size_t frames, std::size_t position)
{
    std::vector<double> values(frames * 2, 0.0);
    values[2 * position] = values[2 * position + 1] = 1.0;
    return values;
}

// Index of the largest magnitude in one channel.
inline std::size_t peak_frame(const Audio& audio, int channel)
{
    std::size_t best = 0;
    for (std::size_t i = 1; i < audio.frames(); ++i)
        if (std::abs(audio.at(i, channel)) > std::abs(audio.at(best, channel)))
            best = i;
    return best;
}

// The largest difference between two files' samples, which must be as many.
inline double largest_difference(const Audio& a, const Audio& b)
{
    EXPECT_EQ(a.values.size(), b.values.size());
    double largest = 0.0;
    for (std::size_t i = 0; i < std::min(a.values.size(), b.values.size()); ++i)
        largest = std::max(largest, std::abs(a.values[i] - b.values[i]));
    return largest;
}

class CliTest : public ::testing::Test {
public:
    void SetUp() override
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "tessivane-cli-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
        std::filesystem::create_directories(dir_ + "/out");
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    std::string path(const std::string& name) const { return dir_ + "/" + name; }
    std::string settings_file() const { return dir_ + "/config/tessivane/settings.bin"; }

    // Runs tessivane with `args` in the temporary folder, with XDG_CONFIG_HOME and HOME there
    // (and, unless given, the leak suppressions a sanitizer build of the tool needs).
    // A file size limit in bytes (0: none) stands in for a full disk.
    CommandResult run(const std::vector<std::string>& args, rlim_t file_size_limit = 0) const
    {
        return finish(start(args, file_size_limit));
    }

    // Runs a shell command line in the same way, with $TESSIVANE naming the built tool: for
    // pipes into and out of it.
    CommandResult run_shell(const std::string& command_line) const
    {
        return finish(spawn({"/bin/sh", "-c", command_line}, 0));
    }

    // Starts tessivane as run() does without waiting for it; finish() waits and collects.
    // An address space limit in bytes (0: none) stands in for a machine short of memory.
    pid_t start(const std::vector<std::string>& args, rlim_t file_size_limit = 0, rlim_t address_space_limit = 0) const
    {
        std::vector<std::string> argv_text = {tool_path()};
        argv_text.insert(argv_text.end(), args.begin(), args.end());
        return spawn(argv_text, file_size_limit, address_space_limit);
    }

    CommandResult finish(pid_t child) const
    {
        CommandResult result;
        int status = 0;
        ::waitpid(child, &status, 0);
        result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        result.out = read_text(out_file());
        result.err = read_text(err_file());
        std::filesystem::remove(out_file());
        std::filesystem::remove(err_file());
        return result;
    }

    pid_t spawn(std::vector<std::string> argv_text, rlim_t file_size_limit, rlim_t address_space_limit = 0) const
    {
        std::vector<std::string> environment = {"XDG_CONFIG_HOME=" + dir_ + "/config", "HOME=" + dir_,
                                                std::string("TESSIVANE=") + tool_path()};
        if (std::getenv("LSAN_OPTIONS") == nullptr)
            environment.push_back(std::string("LSAN_OPTIONS=suppressions=") + TESSIVANE_LEAK_SUPPRESSIONS);
        for (char** entry = environ; *entry != nullptr; ++entry) {
            const std::string text = *entry;
            if (text.rfind("XDG_CONFIG_HOME=", 0) != 0 && text.rfind("HOME=", 0) != 0)
                environment.push_back(text);
        }
        std::vector<char*> env_pointers;
        for (std::string& text : environment)
            env_pointers.push_back(text.data());
        env_pointers.push_back(nullptr);
        std::vector<char*> argv_pointers;
        for (std::string& text : argv_text)
            argv_pointers.push_back(text.data());
        argv_pointers.push_back(nullptr);
        const std::string out_name = out_file();
        const std::string err_name = err_file();

        const pid_t child = ::fork();
        if (child == 0) {
            if (::chdir(dir_.c_str()) != 0)
                ::_exit(127);
            const int out = ::open(out_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            const int err = ::open(err_name.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
            ::dup2(out, STDOUT_FILENO);
            ::dup2(err, STDERR_FILENO);
            if (file_size_limit != 0) {
                // Over the limit a write fails with EFBIG instead of ending the process.
                std::signal(SIGXFSZ, SIG_IGN);
                const rlimit limit{file_size_limit, file_size_limit};
                ::setrlimit(RLIMIT_FSIZE, &limit);
            }
            if (address_space_limit != 0) {
                const rlimit limit{address_space_limit, address_space_limit};
                ::setrlimit(RLIMIT_AS, &limit);
            }
            ::execve(argv_pointers[0], argv_pointers.data(), env_pointers.data());
            ::_exit(127);
        }
        return child;
    }

    std::string out_file() const { return dir_ + "/.stdout"; }
    std::string err_file() const { return dir_ + "/.stderr"; }

    // Every entry of a folder of the temporary area, hidden ones included.
    std::vector<std::string> entries(const std::string& folder) const
    {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path(folder)))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    std::string dir_;
};

// Streams a command result into a failure message.
inline std::string describe(const CommandResult& result)
{
    return "exit " + std::to_string(result.exit_code) + "\nstdout: " + result.out + "\nstderr: " + result.err;
}

}  // namespace tessivane::cli_test

#endif
