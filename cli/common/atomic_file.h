// A file that appears under its name only once it is complete.
//
// It is written as a hidden temporary, .NAME.part-PID-XXXXXX, in the folder of the file it
// will replace (so the final rename stays within one file system) and moved onto it by
// commit(). Until then, and for good if commit() is never reached (an error, an exception, an
// interruption), the name is untouched: an existing file keeps its old content and a new name
// never appears half written. The destructor removes a temporary that was not committed.
//
// A destination that is a symbolic link is written through: the link stays and its target
// gets the new content. A destination that exists keeps its permission bits (and, where the
// process may, its owner). A folder, a device node, a FIFO or a socket is never replaced.
//
// The temporary is locked (flock) while it is written. A run killed before it could clean up
// leaves its temporary behind; the first AtomicFile of a later run in that folder removes
// temporaries whose process is gone and whose lock nobody holds.
//
// Threading: one object per thread; distinct objects may be used on distinct threads.
#ifndef TESSIVANE_CLI_COMMON_ATOMIC_FILE_H
#define TESSIVANE_CLI_COMMON_ATOMIC_FILE_H

#include <sys/types.h>

#include <optional>
#include <string>

namespace tessivane {

enum class Existing { refuse, replace };

// Writes all of `bytes` to `descriptor`, again after a system call interrupted by another
// signal; throws ToolError naming `what` and the cause on a failed or empty write, and the
// interruption's ToolError once SIGINT, SIGTERM, SIGHUP or SIGPIPE has arrived.
void write_all_to(int descriptor, const void* bytes, std::size_t count, const std::string& what);

class AtomicFile {
public:
    // Creates the temporary. With Existing::refuse an existing destination is an error now and
    // again at commit (where the check and the move are one step). Throws ToolError naming
    // the destination.
    AtomicFile(std::string destination, Existing existing);
    ~AtomicFile();
    AtomicFile(const AtomicFile&) = delete;
    AtomicFile& operator=(const AtomicFile&) = delete;

    // The temporary's open descriptor, positioned at its start; -1 after commit.
    int descriptor() const { return descriptor_; }
    const std::string& temporary_path() const { return temporary_; }
    // The name as the user gave it, for messages.
    const std::string& destination() const { return destination_; }

    // Writes all of `bytes` at the current position; throws ToolError on a short write.
    void write_all(const void* bytes, std::size_t count);

    // Flushes the temporary to the disk and moves it onto the destination. Throws ToolError
    // (and removes the temporary) when that cannot be done.
    void commit();

private:
    void discard();

    std::string destination_;
    std::string target_;  // the destination with its symbolic links followed
    std::string temporary_;
    Existing existing_;
    int descriptor_ = -1;
};

// The text of the file at `path`, or nothing when it cannot be opened.
std::optional<std::string> file_text(const std::string& path);

// True when something exists under `path` (a file, a folder, a dangling link).
bool path_exists(const std::string& path);

// Creates the folder and the folders above it that are missing; throws ToolError naming the
// folder that cannot be made.
void make_folder(const std::string& path);

// `path` with its symbolic links followed as far as they lead (the last one may dangle).
// Throws ToolError for a loop of links.
std::string follow_links(const std::string& path);

// The file a path names, as the device and inode that stat gives (links followed), or
// nothing when there is none.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const FileIdentity& other) const { return device == other.device && inode == other.inode; }
    bool operator<(const FileIdentity& other) const
    {
        return device != other.device ? device < other.device : inode < other.inode;
    }
};
std::optional<FileIdentity> file_identity(const std::string& path);

// One spelling for every path that names the same place, whether or not the file exists yet:
// links followed, the folder made absolute and canonical.
std::string canonical_destination(const std::string& path);

// True when `path` names the null device (/dev/null, or a link to it), which takes an output
// as a sink: it is written to as a dry run, never replaced.
bool is_null_device(const std::string& path);

// Throws ToolError when `path` exists and is something other than a regular file (a folder,
// a device node, a FIFO, a socket), which no output may replace.
void require_replaceable(const std::string& path);

}  // namespace tessivane

#endif
