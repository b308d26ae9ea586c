// Where the host keeps the component's settings image, and the way every command gets the
// settings it runs with.
//
// The image lives in $XDG_CONFIG_HOME/tessivane/settings.bin, or ~/.config/tessivane/ when
// XDG_CONFIG_HOME is unset or empty; --settings FILE names another. It is read whole and
// checked before the component sees it: a damaged file is reported and never rewritten by a
// read; an image no host writes (a record missing, a value out of its range) is damage too.
// It is written atomically (a temporary beside it, then a rename), through SettingsLock.
//
// Settings someone else could have put in place are neither read nor written, as ssh judges
// its configuration: the file must belong to the user (or root) and be writable by no one
// else, and so must every folder from the one that holds it up to the root. The one exception
// is a root-owned sticky folder above the one holding the file (as /tmp): nobody else may
// rename the user's folder inside it. The folder holding the file itself may not be writable
// by others even when sticky, since anyone could create the file there first. Each refusal
// names the path and the reason.
#ifndef TESSIVANE_CLI_CONFIG_STORE_H
#define TESSIVANE_CLI_CONFIG_STORE_H

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/config/stored_image.h"
#include "cli/host/component_module.h"
#include "settings/bank_parameters.h"

namespace tessivane {

struct SettingsOptions {
    std::string file;               // empty: the default place
    bool defaults = false;          // start from the component's defaults, read no file
    std::vector<std::string> sets;  // KEY=VALUE for this run only
};

std::string default_settings_path();
std::string settings_path(const SettingsOptions& options);

// The stored image, or nothing when there is no file. Throws ToolError for a file that cannot
// be read, that someone else could have written (see above), is damaged (naming the file and the damage, a key out of its range or missing
// among them) or is no regular file (a FIFO is refused, not waited on).
std::optional<Bytes> read_settings_file(const std::string& path);
// The same checks and reading, the bytes as they are (for the file beside the image).
std::optional<Bytes> read_private_file(const std::string& path);

// Gives the component the settings for this run (the stored image unless `defaults`, then the
// one-run assignments) and returns the image it then saves: all seventeen values in force.
// Refuses crossovers in the wrong order; notes on standard error, once, what an assignment
// rounded and a --settings file that does not exist (unless `creating` it). A change reads
// the file it holds locked, `locked_target` (see SettingsLock), instead of the path named.
// A BAND.taps=auto among the assignments is resolved at `rate` (the run's; commands without
// one take 44100 Hz, as for every other count) to the smallest odd setting whose count there
// reaches the band's edges, and a note says the count chosen; a band no count up to the limit
// brings there, and the tied mid band (the others' complement, which its taps do not shape),
// are refused. `say_notes` false keeps the notes back (a second load of the same run).
SettingsImage load_run_settings(const ComponentModule& module, const SettingsOptions& options, bool creating = false,
                                const std::string& locked_target = "", std::uint32_t rate = reference_rate,
                                bool say_notes = true);

// The settings file opened for a change, with an exclusive flock on the folder the file itself
// lies in (after its links are followed), so that a read-modify-write is one step for every
// tessivane process, whichever path to the file each was given.
//
// Refused, before anything is created: a symbolic link (anywhere in a chain of links) that
// belongs to another user or lies in a folder others may write to (a sticky /tmp), a link
// whose target does not exist (the target is never created), anything but a regular file,
// and a file or folder someone else could have written (see above; checked on the nearest
// folder there is before any is made, and on the locked folder and the file under the lock).
// The kernel follows the links when the file is opened, so its own protections apply; the
// folder is then opened by the path the kernel resolved. Folders that are missing are created
// 0700 and the file is written 0600, whatever the umask.
class SettingsLock {
public:
    explicit SettingsLock(const std::string& settings_file);
    ~SettingsLock();
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

    // The file as the kernel resolved it, for reading under the lock.
    const std::string& target() const { return target_; }

    // Replaces the file atomically: a temporary in the locked folder, flushed, renamed onto
    // the file's own name (never onto a link), the folder flushed. Keeps an existing file's
    // owner where the process may.
    void write(const Bytes& image) const;
    // The same for the file in the locked folder named the file's name and `suffix`, refused
    // when that is no regular file or someone else could have written it; and its removal.
    // Removing what is not there does nothing and says false.
    void write_beside(const std::string& suffix, const Bytes& bytes) const;
    bool remove_beside(const std::string& suffix) const;

private:
    // Resolves the name, locks the folder and tells whether the resolution still holds.
    bool lock_resolved();
    void write_named(const std::string& name, const Bytes& bytes) const;

    std::string given_;   // the name as the user gave it, for messages
    std::string target_;  // the file's path after the kernel followed its links
    std::string name_;    // its last component
    int folder_ = -1;     // the locked folder
};

// Gives the component `image` and returns the image it saves back.
SettingsImage round_trip(const ComponentModule& module, const SettingsImage& image);

}  // namespace tessivane

#endif
