// A file that appears under its name only once it is complete.
//
// It is written as a hidden temporary in the destination's own folder (so the final rename
// stays within one file system) and moved onto its name by commit(). Until then, and for good
// if commit() is never reached (an error, an exception, an interruption), the name is
// untouched: an existing file keeps its old content and a new name never appears half
// written. The destructor removes a temporary that was not committed.
//
// Threading: one object per thread; distinct objects may be used on distinct threads.
#ifndef TESSIVANE_TOOLS_ATOMIC_FILE_H
#define TESSIVANE_TOOLS_ATOMIC_FILE_H

#include <string>

namespace tessivane {

enum class Existing { refuse, replace };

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
    const std::string& destination() const { return destination_; }

    // Writes all of `bytes` at the current position; throws ToolError on a short write.
    void write_all(const void* bytes, std::size_t count);

    // Flushes the temporary to the disk and moves it onto the destination. Throws ToolError
    // (and removes the temporary) when that cannot be done.
    void commit();

private:
    void discard();

    std::string destination_;
    std::string temporary_;
    Existing existing_;
    int descriptor_ = -1;
};

// True when something exists under `path` (a file, a folder, a dangling link).
bool path_exists(const std::string& path);

// Creates the folder and the folders above it that are missing; throws ToolError naming the
// folder that cannot be made.
void make_folder(const std::string& path);

}  // namespace tessivane

#endif
