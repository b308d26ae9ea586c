#include "cli/config/store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cli/common/tool_error.h"
#include "cli/config/assignments.h"
#include "cli/config/crossover_values.h"
#include "settings/band_reach.h"
#include "settings/settings_schema.h"

namespace tessivane {

namespace {

// The largest image accepted: far above the 358 bytes of the seventeen records.
constexpr std::size_t max_image_bytes = 1 << 20;
// Links followed at most in a chain, as the kernel's own limit.
constexpr int max_link_hops = 40;
constexpr mode_t private_folder_mode = 0700;
constexpr mode_t private_file_mode = 0600;
// Resolutions of the settings file tried before giving up on one that keeps changing.
constexpr int max_resolutions = 100;

SettingsImage parse_or_fail(const Bytes& bytes, const std::string& what)
{
    std::string damage;
    auto image = SettingsImage::parse_stored(bytes, damage);
    if (!image)
        throw failure(what + ": damaged settings image, left as it is (" + damage +
                      "); 'tessivane settings reset' replaces it");
    return *image;
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// True when users other than this one may change what `folder` holds: writable by its group
// or by everyone (as ssh judges its configuration: the group may have other members).
bool others_may_write(const struct stat& folder) { return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0; }

std::string mode_text(mode_t mode)
{
    char text[8];
    std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode & 07777));
    return text;
}

bool path_present(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

bool trusted_owner(uid_t owner) { return owner == ::geteuid() || owner == 0; }

// Refuses a settings file someone else could have written: another user's (root's is
// trusted, as it could change anything anyway) or one its group or everyone may write to.
void refuse_untrusted_file(const std::string& given, const struct stat& file)
{
    if (!trusted_owner(file.st_uid))
        throw failure(given + ": the settings file belongs to another user (uid " + std::to_string(file.st_uid) +
                      "); settings are read from and written to only a file of the user's own (or root's)");
    if (others_may_write(file))
        throw failure(given + ": the settings file may be written by others (mode " + mode_text(file.st_mode) +
                      "); settings are read from and written to only a file no one else may change "
                      "('chmod go-w' makes it so)");
}

// Refuses `folder` (absolute, no links) and every folder above it when someone else could
// put their own settings in the way: a folder of another user (root's are trusted) or one
// others may write to. The folder that holds the settings file directly may never be writable
// by others, sticky or not: in a sticky folder anyone may still create the file before this
// user does. A root-owned sticky folder further up (/tmp) is accepted, since nobody else may
// rename the user's folder inside it, and that folder is itself checked.
void refuse_untrusted_folders(const std::string& given, const std::string& folder, bool holds_the_file)
{
    std::string current = folder;
    for (bool first = holds_the_file;; first = false) {
        struct stat status {};
        if (::stat(current.c_str(), &status) != 0)
            throw failure(given + ": cannot check the folder " + current + ": " + system_cause(errno));
        if (!trusted_owner(status.st_uid))
            throw failure(given + ": " + current + " belongs to another user (uid " + std::to_string(status.st_uid) +
                          "), who could put other settings there; the settings are neither read nor written there");
        const bool sticky_root = (status.st_mode & S_ISVTX) != 0 && status.st_uid == 0;
        if (others_may_write(status) && (first || !sticky_root))
            throw failure(given + ": " + current + " may be written by others (mode " + mode_text(status.st_mode) +
                          (first && (status.st_mode & S_ISVTX) != 0 ? ", sticky, yet anyone may create the file first"
                                                                     : "") +
                          "), who could put other settings there; the settings are neither read nor written there");
        if (current == "/")
            return;
        current = folder_of(current);
    }
}

// The folder's path with its links followed and made absolute.
std::string real_folder(const std::string& given, const std::string& folder)
{
    char* real = ::realpath(folder.c_str(), nullptr);
    if (real == nullptr)
        throw failure(given + ": cannot check the folder " + folder + ": " + system_cause(errno));
    std::string path = real;
    std::free(real);
    return path;
}

// The path the kernel reached for an open descriptor.
std::string resolved_path(int descriptor, const std::string& what)
{
    const std::string link = "/proc/self/fd/" + std::to_string(descriptor);
    std::vector<char> text(PATH_MAX + 1);
    const ssize_t length = ::readlink(link.c_str(), text.data(), text.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= text.size())
        throw failure(what + ": cannot tell where the settings file lies: " + system_cause(errno));
    return std::string(text.data(), static_cast<std::size_t>(length));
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

std::string settings_path(const SettingsOptions& options)
{
    return options.file.empty() ? default_settings_path() : options.file;
}

std::optional<Bytes> read_settings_file(const std::string& path)
{
    auto bytes = read_private_file(path);
    if (bytes)
        parse_or_fail(*bytes, path);
    return bytes;
}

std::optional<Bytes> read_private_file(const std::string& path)
{
    // Without O_NONBLOCK, opening a FIFO would wait for a writer.
    const int descriptor = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (descriptor < 0) {
        if (errno == ENOENT)
            return std::nullopt;
        throw failure(path + ": cannot read the settings: " + system_cause(errno));
    }
    struct stat status {};
    if (::fstat(descriptor, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(descriptor);
        throw failure(path + ": not a regular file (" +
                      std::string(S_ISFIFO(status.st_mode) ? "a FIFO" : S_ISDIR(status.st_mode) ? "a folder" : "a device") +
                      "); the settings are read only from a file");
    }
    try {
        refuse_untrusted_folders(path, folder_of(resolved_path(descriptor, path)), true);
        refuse_untrusted_file(path, status);
    } catch (...) {
        ::close(descriptor);
        throw;
    }
    Bytes bytes;
    unsigned char buffer[4096];
    for (;;) {
        const ssize_t got = ::read(descriptor, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            const int code = errno;
            ::close(descriptor);
            throw failure(path + ": cannot read the settings: " + system_cause(code));
        }
        if (got == 0)
            break;
        bytes.insert(bytes.end(), buffer, buffer + got);
        if (bytes.size() > max_image_bytes) {
            ::close(descriptor);
            throw failure(path + ": damaged settings image: larger than any the component writes");
        }
    }
    ::close(descriptor);
    return bytes;
}

SettingsImage round_trip(const ComponentModule& module, const SettingsImage& image)
{
    module.load_settings(image.bytes());
    return parse_or_fail(module.save_settings(), module.path() + ": the component's saved settings");
}

namespace {

// Sets each band an assignment asks `auto` of to its chosen count at `rate`, from the edges in
// force in `image`.
void resolve_auto_taps(SettingsImage& image, const std::vector<std::string>& assignments, std::uint32_t rate,
                       std::vector<std::string>& notes)
{
    for (const std::string& assignment : assignments) {
        const int band = auto_taps_band(assignment);
        if (band < 0)
            continue;
        const BankSettings bank = read_crossover_settings(image).bank_settings();
        const BandLayout layout = bank_layout(bank, rate);
        if (layout.tie && band == complement_band(layout.bands))
            throw usage_error("'" + assignment + "': with adjust on the mid band is the complement of the others, which "
                              "its taps do not shape; give it a count, or auto to the low and high bands");
        const std::uint32_t taps = shortest_reaching_taps(layout, band, rate, scaled_taps(max_taps_setting, rate));
        const std::int32_t setting = taps == 0 ? 0 : taps_setting_for(taps, rate);
        if (setting == 0)
            throw usage_error("'" + assignment + "': no count up to " + std::to_string(max_taps_setting) + " taps brings the " +
                              band_names[band] + " band to its edges at " + std::to_string(rate) + " Hz");
        image.set_integer(setting_entry(SettingRole::taps, band).key, setting);
        notes.push_back(assignment + " chooses " + std::to_string(setting) + " (" + std::to_string(taps) + " taps at " +
                        std::to_string(rate) + " Hz)");
    }
}

}  // namespace

SettingsImage load_run_settings(const ComponentModule& module, const SettingsOptions& options, bool creating,
                                const std::string& locked_target, std::uint32_t rate, bool say_notes)
{
    SettingsImage image = parse_or_fail(module.default_image(), module.path() + ": the component's default settings");
    std::string origin = "the component's defaults";
    if (!options.defaults) {
        const std::string path = locked_target.empty() ? settings_path(options) : locked_target;
        if (auto stored = read_settings_file(path)) {
            image = parse_or_fail(*stored, path);
            origin = path;
        } else if (!options.file.empty() && !creating) {
            std::fprintf(stderr, "tessivane: note: %s does not exist; the component's defaults are used\n", path.c_str());
        }
    }
    std::vector<std::string> notes;
    const std::vector<std::string> counted = without_auto_taps(options.sets);
    const auto say = [&notes, say_notes] {
        if (say_notes)
            for (const std::string& note : notes)
                std::fprintf(stderr, "tessivane: note: %s\n", note.c_str());
        notes.clear();
    };
    apply_assignments(counted, image, &notes);
    say();
    settle_crossovers(image, counted, origin);
    resolve_auto_taps(image, options.sets, rate, notes);
    say();
    return round_trip(module, image);
}

namespace {

// Refuses the links `path` leads through that someone else could have planted or may change,
// and a chain of links that ends nowhere. Only checks: the kernel follows the links itself.
void refuse_foreign_links(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop <= max_link_hops; ++hop) {
        struct stat status {};
        if (::lstat(current.c_str(), &status) != 0) {
            if (errno == ENOENT && hop > 0)
                throw failure(path + ": a symbolic link to " + current +
                              ", which does not exist; the settings are never written to a dangling link's target "
                              "(remove the link, or create the file it names)");
            return;
        }
        if (!S_ISLNK(status.st_mode))
            return;
        const std::string where = current == path ? "" : " (through " + current + ")";
        if (status.st_uid != ::geteuid())
            throw failure(path + ": a symbolic link" + where + " that belongs to another user (uid " +
                          std::to_string(status.st_uid) + "); the settings are not written through it");
        struct stat folder {};
        if (::stat(folder_of(current).c_str(), &folder) == 0 && others_may_write(folder))
            throw failure(path + ": a symbolic link" + where + " in " + folder_of(current) +
                          ", a folder others may write to; the settings are not written through it");
        std::vector<char> text(PATH_MAX + 1);
        const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
        if (length <= 0 || static_cast<std::size_t>(length) >= text.size())
            throw failure(path + ": cannot read the symbolic link " + current + ": " + system_cause(errno));
        const std::string link(text.data(), static_cast<std::size_t>(length));
        current = link[0] == '/' ? link : folder_of(current) + "/" + link;
    }
    throw failure(path + ": too many levels of symbolic links");
}

// Creates the folder and those above it that are missing, each 0700 whatever the umask.
void make_private_folder(const std::string& path)
{
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (!folder.empty() && folder != ".") {
            if (::mkdir(folder.c_str(), private_folder_mode) == 0) {
                if (::chmod(folder.c_str(), private_folder_mode) != 0)
                    throw failure(folder + ": cannot make the folder private: " + system_cause(errno));
            } else if (errno != EEXIST) {
                throw failure(folder + ": cannot create the folder: " + system_cause(errno));
            }
        }
        if (end == std::string::npos)
            return;
    }
}


const char* kind_of(mode_t mode)
{
    return S_ISFIFO(mode) ? "a FIFO" : S_ISDIR(mode) ? "a folder" : S_ISSOCK(mode) ? "a socket" : "a device";
}

}  // namespace

SettingsLock::SettingsLock(const std::string& settings_file) : given_(settings_file)
{
    // Another run may replace the file between its resolution and the lock (the kernel then
    // names the file it opened as deleted); once the lock is held nobody does, so the
    // resolution is checked under it and made again when it no longer holds.
    for (int attempt = 0;; ++attempt) {
        if (lock_resolved())
            return;
        ::close(folder_);
        folder_ = -1;
        if (attempt == max_resolutions)
            throw failure(settings_file + ": the settings file keeps changing while it is locked; try again");
    }
}

bool SettingsLock::lock_resolved()
{
    const std::string& settings_file = given_;
    refuse_foreign_links(settings_file);
    // O_PATH opens nothing but the name: no FIFO is waited on, no device touched.
    const int file = ::open(settings_file.c_str(), O_PATH | O_CLOEXEC);
    struct stat opened {};
    if (file >= 0) {
        const bool regular = ::fstat(file, &opened) == 0 && S_ISREG(opened.st_mode);
        const std::string resolved = regular ? resolved_path(file, settings_file) : "";
        ::close(file);
        if (!regular)
            throw failure(settings_file + ": not a regular file (" + kind_of(opened.st_mode) +
                          "); the settings are written only to a file");
        target_ = resolved;
    } else if (errno == ENOENT) {
        struct stat status {};
        if (::lstat(settings_file.c_str(), &status) == 0)  // a link that dangles since the check
            throw failure(settings_file + ": a symbolic link to a file that does not exist; the settings are never "
                          "written to a dangling link's target");
        // Nothing is created where someone else could steer it: the nearest folder there is
        // is checked first, the folders made then after the lock.
        std::string existing = folder_of(settings_file);
        while (!path_present(existing) && folder_of(existing) != existing)
            existing = folder_of(existing);
        refuse_untrusted_folders(settings_file, real_folder(settings_file, existing),
                                 existing == folder_of(settings_file));
        make_private_folder(folder_of(settings_file));
        target_ = settings_file;
    } else {
        throw failure(settings_file + ": cannot open the settings: " + system_cause(errno));
    }
    name_ = name_of(target_);
    const std::string folder = folder_of(target_);
    folder_ = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_ < 0)
        throw failure(folder + ": cannot open the settings folder: " + system_cause(errno));
    while (::flock(folder_, LOCK_EX) != 0) {
        if (errno != EINTR || interrupted()) {
            const int code = errno;
            ::close(folder_);
            folder_ = -1;
            throw failure(folder + ": cannot lock the settings folder: " + system_cause(code));
        }
    }
    // Under the lock: the name given still leads to the name in the locked folder.
    struct stat named {};
    struct stat in_folder {};
    const bool named_exists = ::stat(settings_file.c_str(), &named) == 0;
    const bool in_folder_exists = ::fstatat(folder_, name_.c_str(), &in_folder, AT_SYMLINK_NOFOLLOW) == 0;
    try {
        refuse_untrusted_folders(settings_file, real_folder(settings_file, folder), true);
        if (in_folder_exists && S_ISREG(in_folder.st_mode))
            refuse_untrusted_file(settings_file, in_folder);
    } catch (...) {
        ::close(folder_);
        folder_ = -1;
        throw;
    }
    if (file < 0)
        return !named_exists && !in_folder_exists;
    return named_exists && in_folder_exists && S_ISREG(in_folder.st_mode) && named.st_dev == in_folder.st_dev &&
           named.st_ino == in_folder.st_ino;
}

SettingsLock::~SettingsLock()
{
    if (folder_ >= 0)
        ::close(folder_);
}

void SettingsLock::write(const Bytes& image) const { write_named(name_, image); }

void SettingsLock::write_beside(const std::string& suffix, const Bytes& bytes) const
{
    const std::string name = name_ + suffix;
    struct stat existing {};
    if (::fstatat(folder_, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode))
        refuse_untrusted_file(given_ + suffix, existing);
    write_named(name, bytes);
}

bool SettingsLock::remove_beside(const std::string& suffix) const
{
    const std::string name = name_ + suffix;
    struct stat existing {};
    if (::fstatat(folder_, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) != 0)
        return false;
    if (!S_ISREG(existing.st_mode))
        throw failure(given_ + suffix + ": not a regular file (" + kind_of(existing.st_mode) + "); it is left as it is");
    if (::unlinkat(folder_, name.c_str(), 0) != 0)
        throw failure(given_ + suffix + ": cannot remove it: " + system_cause(errno));
    ::fsync(folder_);
    return true;
}

void SettingsLock::write_named(const std::string& name, const Bytes& image) const
{
    const std::string target = name == name_ ? target_ : folder_of(target_) + "/" + name;
    struct stat existing {};
    const bool exists = ::fstatat(folder_, name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0;
    if (exists && !S_ISREG(existing.st_mode))
        throw failure(given_ + ": " + target + " is no longer a regular file; the settings are not written");
    std::string temporary;
    int descriptor = -1;
    for (int attempt = 0; descriptor < 0; ++attempt) {
        temporary = "." + name + ".part-" + std::to_string(::getpid()) + "-" + std::to_string(attempt);
        descriptor = ::openat(folder_, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                              private_file_mode);
        if (descriptor < 0 && (errno != EEXIST || attempt > 1000))
            throw failure(given_ + ": cannot create a temporary beside " + target + ": " + system_cause(errno));
    }
    const auto fail = [&](const std::string& what, int code) {
        ::close(descriptor);
        ::unlinkat(folder_, temporary.c_str(), 0);
        throw failure(given_ + ": " + what + ": " + system_cause(code));
    };
    if (::fchmod(descriptor, private_file_mode) != 0)
        fail("cannot make the settings file private", errno);
    if (exists && (existing.st_uid != ::geteuid() || existing.st_gid != ::getegid()))
        (void)::fchown(descriptor, existing.st_uid, existing.st_gid);  // where the process may
    std::size_t done = 0;
    while (done < image.size()) {
        const ssize_t wrote = ::write(descriptor, image.data() + done, image.size() - done);
        if (wrote < 0 && errno == EINTR)
            continue;
        if (wrote <= 0)
            fail("cannot write the settings", wrote < 0 ? errno : ENOSPC);
        done += static_cast<std::size_t>(wrote);
    }
    if (::fsync(descriptor) != 0)
        fail("cannot write the settings", errno);
    if (::renameat(folder_, temporary.c_str(), folder_, name.c_str()) != 0)
        fail("cannot replace " + target, errno);
    ::close(descriptor);
    ::fsync(folder_);
}

}  // namespace tessivane
