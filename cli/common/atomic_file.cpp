/*
 * Writes a file under a temporary name and gives it its real name in one step, so that the
 * destination never shows half-written contents. The constructor checks the destination, sweeps
 * its folder for abandoned temporaries and creates its own; write_all fills it, and commit syncs,
 * closes and moves it. Until commit succeeds, a failure or the destructor discards the temporary.
 * The sweep goes by the process id in a temporary's name and by the lock held on it. The free
 * functions resolve and test paths.
 */
#include "cli/common/atomic_file.h"

#include <fstream>
#include <iterator>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <set>
#include <vector>

#include "cli/common/tool_error.h"

namespace tessivane {

namespace {

constexpr int max_link_hops = 40;
// Written by the constructor and parsed by the sweep; the process id must follow it directly.
const char temporary_marker[] = ".part-";

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string name_of(const std::string& path)
{
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The permission bits a newly created file gets from this process's umask.
mode_t new_file_mode()
{
    static const mode_t mode = [] {
        // The mask can be read only by setting it, so it is cleared and put back at once; the
        // static makes that happen once per process. A mask of 022 gives mode 0644.
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

const char* kind_of(mode_t mode)
{
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return "a device";
    if (S_ISFIFO(mode))
        return "a FIFO";
    if (S_ISSOCK(mode))
        return "a socket";
    return "not a regular file";
}

// The process id a temporary's name carries (.NAME.part-PID-XXXXXX), or 0.
pid_t owner_of_temporary(const std::string& name)
{
    if (name.empty() || name[0] != '.')
        return 0;
    // The last marker, since the destination's own name may contain one. .out.png.part-4321-Ab12Cd
    // gives 4321.
    const std::size_t marker = name.rfind(temporary_marker);
    if (marker == std::string::npos)
        return 0;
    const char* digits = name.c_str() + marker + sizeof temporary_marker - 1;
    char* end = nullptr;
    const long pid = std::strtol(digits, &end, 10);
    // Zero and negative ids must not get through: kill would take them for process groups.
    if (end == digits || *end != '-' || pid <= 0 || pid > INT_MAX)
        return 0;
    return static_cast<pid_t>(pid);
}

// Removes the temporaries in `folder` that a run which no longer exists left behind: their
// process is gone and nobody holds their lock. Each folder is looked at once per process.
void remove_stale_temporaries(const std::string& folder)
{
    static std::mutex mutex;
    static std::set<std::string> swept;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (!swept.insert(folder).second)
            return;
    }
    DIR* listing = ::opendir(folder.c_str());
    if (listing == nullptr)
        return;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        const pid_t owner = owner_of_temporary(name);
        // Signal 0 only tests for existence. An error other than ESRCH, such as EPERM, means the
        // process may still be there, so its file stays.
        if (owner == 0 || owner == ::getpid() || ::kill(owner, 0) == 0 || errno != ESRCH)
            continue;
        const std::string path = folder + "/" + name;
        // O_NONBLOCK keeps a FIFO of that name from stalling the open, and O_NOFOLLOW refuses a
        // link.
        const int descriptor = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (descriptor < 0)
            continue;
        struct stat status {};
        if (::fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode) &&
            ::flock(descriptor, LOCK_EX | LOCK_NB) == 0)
            ::unlink(path.c_str());
        ::close(descriptor);
    }
    ::closedir(listing);
}

}  // namespace

bool path_exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

void make_folder(const std::string& path)
{
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (!folder.empty() && ::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            throw failure(folder + ": cannot create the folder: " + system_cause(errno));
        if (end == std::string::npos)
            return;
    }
}

std::string follow_links(const std::string& path)
{
    std::string current = path;
    for (int hop = 0; hop < max_link_hops; ++hop) {
        struct stat status {};
        // A missing name ends the walk too, so a dangling link yields the place where its file
        // would be created.
        if (::lstat(current.c_str(), &status) != 0 || !S_ISLNK(status.st_mode))
            return current;
        // Some links, as in /proc, report size 0. The spare byte reveals truncation: a completely
        // filled buffer means the text may have been cut short.
        std::vector<char> text(static_cast<std::size_t>(status.st_size > 0 ? status.st_size : PATH_MAX) + 1);
        const ssize_t length = ::readlink(current.c_str(), text.data(), text.size());
        if (length < 0 || static_cast<std::size_t>(length) >= text.size())
            return current;
        const std::string link(text.data(), static_cast<std::size_t>(length));
        // A relative link counts from its own folder: /etc/a pointing to b/c gives /etc/b/c.
        current = link[0] == '/' ? link : folder_of(current) + "/" + link;
    }
    throw failure(path + ": too many levels of symbolic links");
}

std::optional<FileIdentity> file_identity(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return FileIdentity{status.st_dev, status.st_ino};
}

std::string canonical_destination(const std::string& path)
{
    const std::string target = follow_links(path);
    // Only the folder goes through realpath, which needs its path to exist; the file itself may be
    // yet to come. The result is allocated by realpath and freed below.
    char* folder = ::realpath(folder_of(target).c_str(), nullptr);
    if (folder == nullptr)
        return target;
    std::string canonical = std::string(folder) + "/" + name_of(target);
    std::free(folder);
    return canonical;
}

bool is_null_device(const std::string& path)
{
    struct stat status {};
    struct stat null_device {};
    // Compared by device number, so a link or another node for the same device counts too.
    return ::stat(path.c_str(), &status) == 0 && S_ISCHR(status.st_mode) && ::stat("/dev/null", &null_device) == 0 &&
           S_ISCHR(null_device.st_mode) && status.st_rdev == null_device.st_rdev;
}

void require_replaceable(const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        return;
    if (S_ISDIR(status.st_mode))
        throw failure(path + ": is a folder");
    if (!S_ISREG(status.st_mode))
        throw failure(path + ": is " + kind_of(status.st_mode) + ", not a regular file; it is never replaced");
}

AtomicFile::AtomicFile(std::string destination, Existing existing)
    : destination_(std::move(destination)), existing_(existing)
{
    if (existing_ == Existing::refuse && path_exists(destination_))
        throw failure(destination_ + ": already exists (use --force to replace it)");
    require_replaceable(destination_);
    // Following links here makes the rename replace the file pointed to and leave the link in
    // place.
    target_ = follow_links(destination_);
    struct stat old {};
    const bool replacing = ::stat(target_.c_str(), &old) == 0;

    const std::string folder = folder_of(target_);
    remove_stale_temporaries(folder);
    // In the target's own folder, because rename and link cannot cross file systems.
    std::string pattern = folder + "/." + name_of(target_) + temporary_marker + std::to_string(::getpid()) + "-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    descriptor_ = ::mkostemp(name.data(), O_CLOEXEC);
    if (descriptor_ < 0)
        throw failure(destination_ + ": cannot create: " + system_cause(errno));
    temporary_ = name.data();
    // Held until the temporary is closed; a later run's sweep leaves a locked one alone.
    ::flock(descriptor_, LOCK_EX | LOCK_NB);
    // mkostemp creates the file with mode 0600, so the mode is set either way: the replaced file's
    // or that of a new file.
    if (replacing) {
        ::fchmod(descriptor_, old.st_mode & 07777);
        if (old.st_uid != ::geteuid() || old.st_gid != ::getegid())
            static_cast<void>(::fchown(descriptor_, old.st_uid, old.st_gid));  // where the process may
    } else {
        ::fchmod(descriptor_, new_file_mode());
    }
}

AtomicFile::~AtomicFile() { discard(); }

// May run repeatedly: each member is reset once dealt with, and after a successful commit both are
// already cleared, so the destructor does nothing.
void AtomicFile::discard()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

void write_all_to(int descriptor, const void* bytes, std::size_t count, const std::string& what)
{
    const auto* next = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = ::write(descriptor, next, count);
        if (written < 0 && errno == EINTR) {
            stop_if_interrupted();  // a signal ends a write to a stalled pipe
            continue;
        }
        // A write of 0 bytes sets no errno, so it is reported as a full disk.
        if (written <= 0)
            throw failure(what + ": cannot write: " + system_cause(written < 0 ? errno : ENOSPC));
        next += written;
        count -= static_cast<std::size_t>(written);
    }
}

void AtomicFile::write_all(const void* bytes, std::size_t count) { write_all_to(descriptor_, bytes, count, destination_); }

void AtomicFile::commit()
{
    // `code` is taken from errno at the call, before discard's close and unlink can overwrite it.
    const auto fail = [this](const char* what, int code) {
        discard();
        return failure(destination_ + ": " + what + ": " + system_cause(code));
    };
    // The data must reach the disk before the name does, or a crash could leave an empty file in
    // place. EINVAL means that this kind of file cannot be synced.
    if (::fsync(descriptor_) != 0 && errno != EINVAL)
        throw fail("cannot write", errno);
    if (::close(descriptor_) != 0) {
        // On Linux the descriptor is gone even when close fails; closing it again in discard could
        // hit a reused number.
        descriptor_ = -1;
        throw fail("cannot write", errno);
    }
    descriptor_ = -1;
    if (existing_ == Existing::replace) {
        if (::rename(temporary_.c_str(), target_.c_str()) != 0)
            throw fail("cannot move into place", errno);
    } else if (::link(temporary_.c_str(), target_.c_str()) == 0) {
        // A hard link makes "only if it does not exist" and the move a single step.
        ::unlink(temporary_.c_str());
    } else if (errno == EEXIST) {
        discard();
        throw failure(destination_ + ": already exists (use --force to replace it)");
    } else if (path_exists(target_)) {
        discard();
        throw failure(destination_ + ": already exists (use --force to replace it)");
    } else if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
        // A file system without hard links: checked just above, moved now.
        throw fail("cannot move into place", errno);
    }
    temporary_.clear();
}

std::optional<std::string> file_text(const std::string& path)
{
    // An empty file gives an empty string; nullopt means that it could not be opened.
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace tessivane
