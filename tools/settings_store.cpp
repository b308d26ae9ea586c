/*
 * Finds, reads, checks and replaces the stored settings file, and builds the settings a run uses.
 * A run starts from the component's default image, swaps in the stored one if there is any,
 * applies the assignments, checks the crossover order and passes the result through the component,
 * whose saved image is what callers get. Damage, whether in a file or in an image from the
 * component, is thrown as a failure that names the source. A separate lock class lets processes
 * take turns on the settings folder.
 */
#include "tools/settings_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "tools/atomic_file.h"
#include "tools/setting_assignments.h"
#include "tools/tool_error.h"

namespace tessivane {

namespace {

// The largest image accepted: far above the 358 bytes of the seventeen records.
constexpr std::size_t max_image_bytes = 1 << 20;

SettingsImage parse_or_fail(const Bytes& bytes, const std::string& what)
{
    std::string damage;
    auto image = SettingsImage::parse(bytes, damage);
    if (!image)
        throw failure(what + ": damaged settings image, left as it is (" + damage +
                      "); 'tessivane settings reset' replaces it");
    return *image;
}

}  // namespace

std::string default_settings_path()
{
    const char* config = std::getenv("XDG_CONFIG_HOME");
    std::string base;
    if (config != nullptr && config[0] != '\0') {
        base = config;
    } else {
        const char* home = std::getenv("HOME");
        if (home == nullptr || home[0] == '\0')
            throw failure("neither XDG_CONFIG_HOME nor HOME is set; name a settings file with --settings");
        base = std::string(home) + "/.config";
    }
    return base + "/tessivane/settings.bin";
}

// The `defaults` flag plays no part here: it stops the file from being read but does not change
// where a command writes.
std::string settings_path(const SettingsOptions& options)
{
    return options.file.empty() ? default_settings_path() : options.file;
}

std::optional<Bytes> read_settings_file(const std::string& path)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        // Only a missing file counts as nothing stored; any other error, such as a refused
        // permission, is a failure and does not fall back to the defaults.
        if (errno == ENOENT)
            return std::nullopt;
        throw failure(path + ": cannot read the settings: " + system_cause(errno));
    }
    struct stat status {};
    // Asks about the open descriptor rather than the path, so the answer holds for the very file
    // that is read below.
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        throw failure(path + ": not a regular file (" +
                      std::string(S_ISFIFO(status.st_mode) ? "a FIFO" : S_ISDIR(status.st_mode) ? "a folder" : "a device") +
                      "); the settings are read only from a file");
    }
    Bytes bytes;
    unsigned char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // Saved before the close, which may change errno.
            const int code = errno;
            ::close(descriptor);
            throw failure(path + ": cannot read the settings: " + system_cause(code));
        }
        if (got == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + got);
        // Checked after each chunk, so a file of any size costs little more than the limit in
        // memory. Exactly 1048576 bytes still pass.
        if (bytes.size() > max_image_bytes) {
            ::close(descriptor);
            throw failure(path + ": damaged settings image: larger than any the component writes");
        }
    }
    ::close(descriptor);
    // The parsed result is dropped; the call is here to throw on damage before the bytes are
    // handed out.
    parse_or_fail(bytes, path);
    return bytes;
}

void write_settings_file(const std::string& path, const Bytes& image)
{
    const std::size_t slash = path.find_last_of('/');
    // A bare file name lies in the current folder and "/settings.bin" in the root, so neither
    // needs a folder made.
    if (slash != std::string::npos && slash > 0)
        make_folder(path.substr(0, slash));
    AtomicFile file(path, Existing::replace);
    file.write_all(image.data(), image.size());
    file.commit();
}

// The component is left holding these settings, so this is also the step that puts them in force.
SettingsImage round_trip(const ComponentModule& module, const SettingsImage& image)
{
    module.load_settings(image.bytes());
    return parse_or_fail(module.save_settings(), module.path() + ": the component's saved settings");
}

SettingsImage load_run_settings(const ComponentModule& module, const SettingsOptions& options, bool creating)
{
    SettingsImage image = parse_or_fail(module.default_image(), module.path() + ": the component's default settings");
    std::string origin = "the component's defaults";
    if (!options.defaults) {
        const std::string path = settings_path(options);
        if (auto stored = read_settings_file(path)) {
            // The stored image replaces the defaults whole; the two are not merged key by key.
            image = parse_or_fail(*stored, path);
            // Only a file named by the user is worth a note. The default one is simply absent
            // until something has been stored.
            origin = path;
        } else if (!options.file.empty() && !creating) {
            std::fprintf(stderr, "tessivane: note: %s does not exist; the component's defaults are used\n", path.c_str());
        }
    }
    std::vector<std::string> notes;
    apply_assignments(options.sets, image, &notes);
    for (const std::string& note : notes)
        std::fprintf(stderr, "tessivane: note: %s\n", note.c_str());
    // Runs on the merged image, because a changed crossover can be out of order with one that came
    // from the file. It comes before the component is given anything.
    check_crossover_order(image, options.sets, origin);
    return round_trip(module, image);
}

// Locks the folder and not the file: each write renames a new file into place, and a lock on the
// old one would not hold back a process that opens the new one.
SettingsLock::SettingsLock(const std::string& settings_file)
{
    const std::size_t slash = settings_file.find_last_of('/');
    // "settings.bin" gives ".", "/settings.bin" gives "/", and "/a/settings.bin" gives "/a".
    const std::string folder =
        slash == std::string::npos ? "." : slash == 0 ? "/" : settings_file.substr(0, slash);
    make_folder(folder);
    descriptor_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (descriptor_ < 0)
        throw failure(folder + ": cannot open the settings folder: " + system_cause(errno));
    while (::flock(descriptor_, LOCK_EX) != 0) {
        // A signal can break the wait. It resumes unless an interruption was recorded, so Ctrl-C
        // ends it. The descriptor is closed by hand because the destructor does not run when a
        // constructor throws.
        if (errno != EINTR || interrupted()) {
            const int code = errno;
            ::close(descriptor_);
            throw failure(folder + ": cannot lock the settings folder: " + system_cause(code));
        }
    }
}

// Closing the descriptor releases the flock, so no explicit unlock is needed.
SettingsLock::~SettingsLock()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
}

}  // namespace tessivane
