/*
 * Writes a file under a temporary name beside its destination and gives it the final name as the
 * last step. The constructor checks the destination and opens the temporary, write_all fills it,
 * and commit flushes, closes and moves it, in that order, so that the name never refers to data
 * still to be written. descriptor_ and temporary_ record what is still owned: at -1 and empty,
 * discard has nothing to do, so the destructor can follow either a commit or a failure.
 */
#include "tools/atomic_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

#include "tools/tool_error.h"

namespace tessivane {

namespace {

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
    // umask can be read only by setting it, so it is set to 0 and put back at once, a single time
    // per process. A mask of 022 gives 0666 & ~022 = 0644.
    static const mode_t mode = [] {
        const mode_t mask = ::umask(0);
        ::umask(mask);
        return static_cast<mode_t>(0666 & ~mask);
    }();
    return mode;
}

}  // namespace

bool path_exists(const std::string& path)
{
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0;
}

void make_folder(const std::string& path)
{
    // Starting at 1 skips a leading slash: "/a/b" makes "/a", then "/a/b". In the last round end
    // is npos and substr yields the whole path.
    for (std::size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
        const std::string folder = path.substr(0, end);
        if (!folder.empty() && ::mkdir(folder.c_str(), 0777) != 0 && errno != EEXIST)
            throw failure(folder + ": cannot create the folder: " + system_cause(errno));
        if (end == std::string::npos)
            return;
    }
}

AtomicFile::AtomicFile(std::string destination, Existing existing)
    : destination_(std::move(destination)), existing_(existing)
{
    if (existing_ == Existing::refuse && path_exists(destination_))
        throw failure(destination_ + ": already exists (use --force to replace it)");
    struct stat status {};
    if (::stat(destination_.c_str(), &status) == 0 && S_ISDIR(status.st_mode))
        throw failure(destination_ + ": is a folder");
    // "out/a.wav" gives "out/.a.wav.part-XXXXXX". mkstemp overwrites the X's in place, hence the
    // writable, NUL-terminated copy.
    std::string pattern = folder_of(destination_) + "/." + name_of(destination_) + ".part-XXXXXX";
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back('\0');
    descriptor_ = ::mkstemp(name.data());
    if (descriptor_ < 0)
        throw failure(destination_ + ": cannot create: " + system_cause(errno));
    temporary_ = name.data();
    ::fchmod(descriptor_, new_file_mode());
}

AtomicFile::~AtomicFile() { discard(); }

void AtomicFile::discard()
{
    if (descriptor_ >= 0)
        ::close(descriptor_);
    descriptor_ = -1;
    if (!temporary_.empty())
        ::unlink(temporary_.c_str());
    temporary_.clear();
}

void AtomicFile::write_all(const void* bytes, std::size_t count)
{
    const auto* next = static_cast<const char*>(bytes);
    while (count > 0) {
        const ssize_t written = ::write(descriptor_, next, count);
        if (written < 0 && errno == EINTR)
            continue;
        // A return of 0 sets no errno, so it is reported as a full disk.
        if (written <= 0)
            throw failure(destination_ + ": cannot write: " + system_cause(written < 0 ? errno : ENOSPC));
        next += written;
        count -= static_cast<std::size_t>(written);
    }
}

void AtomicFile::commit()
{
    // The code is passed in by value because the close and unlink in discard may change errno.
    const auto fail = [this](const char* what, int code) {
        discard();
        return failure(destination_ + ": " + what + ": " + system_cause(code));
    };
    if (::fsync(descriptor_) != 0 && errno != EINVAL)
        throw fail("cannot write", errno);
    if (::close(descriptor_) != 0) {
        descriptor_ = -1;
        throw fail("cannot write", errno);
    }
    descriptor_ = -1;
    if (existing_ == Existing::replace) {
        if (::rename(temporary_.c_str(), destination_.c_str()) != 0)
            throw fail("cannot move into place", errno);
    } else if (::link(temporary_.c_str(), destination_.c_str()) == 0) {
        // A hard link makes "only if it does not exist" and the move a single step.
        ::unlink(temporary_.c_str());
    } else if (errno == EEXIST) {
        discard();
        throw failure(destination_ + ": already exists (use --force to replace it)");
    } else if (path_exists(destination_)) {
        discard();
        throw failure(destination_ + ": already exists (use --force to replace it)");
    } else if (::rename(temporary_.c_str(), destination_.c_str()) != 0) {
        // A file system without hard links: checked just above, moved now.
        throw fail("cannot move into place", errno);
    }
    // The temporary's name is gone by now; clearing it keeps the destructor from unlinking
    // anything.
    temporary_.clear();
}

}  // namespace tessivane
