// Where the host keeps the component's settings image, and the way every command gets the
// settings it runs with.
//
// The image lives in $XDG_CONFIG_HOME/tessivane/settings.bin, or ~/.config/tessivane/ when
// XDG_CONFIG_HOME is unset or empty; --settings FILE names another. It is read whole and
// checked before the component sees it: a damaged file is reported and never rewritten by a
// read. It is written atomically (a temporary beside it, then a rename).
#ifndef TESSIVANE_TOOLS_SETTINGS_STORE_H
#define TESSIVANE_TOOLS_SETTINGS_STORE_H

#include <optional>
#include <string>
#include <vector>

#include "tools/component_module.h"
#include "tools/settings_image.h"

namespace tessivane {

struct SettingsOptions {
    std::string file;               // empty: the default place
    bool defaults = false;          // start from the component's defaults, read no file
    std::vector<std::string> sets;  // KEY=VALUE for this run only
};

std::string default_settings_path();
std::string settings_path(const SettingsOptions& options);

// The stored image, or nothing when there is no file. Throws ToolError for a file that cannot
// be read, is damaged (naming the file and the damage) or is no regular file (a FIFO is
// refused, not waited on).
std::optional<Bytes> read_settings_file(const std::string& path);

// Creates the folder when needed and replaces the file atomically.
void write_settings_file(const std::string& path, const Bytes& image);

// Gives the component the settings for this run (the stored image unless `defaults`, then the
// one-run assignments) and returns the image it then saves: all seventeen values in force.
// Refuses crossovers in the wrong order; notes on standard error, once, what an assignment
// rounded and a --settings file that does not exist (unless `creating` it).
SettingsImage load_run_settings(const ComponentModule& module, const SettingsOptions& options, bool creating = false);

// Holds the lock that makes a read-modify-write of the settings file one step for every
// tessivane process: an exclusive flock on the file's folder (created when missing).
class SettingsLock {
public:
    explicit SettingsLock(const std::string& settings_file);
    ~SettingsLock();
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

private:
    int descriptor_ = -1;
};

// Gives the component `image` and returns the image it saves back.
SettingsImage round_trip(const ComponentModule& module, const SettingsImage& image);

}  // namespace tessivane

#endif
