// `tessivane live setup | remove | show | set`: the crossover in the user's PipeWire, through
// the filter-chain drop-in of tools/pipewire_setup.h and PipeWire's own tools (pw-dump to
// read, pw-cli to change), each run as an argument vector (tools/child_process.h).
//
// Every command follows a topology: `live setup` the settings' (`ways`), writing the drop-in of
// tessivaneF2, F3 or F4; `live show` and `live set` the running plug-in's, told by its URI.
//
// Exit status: 0 done; 1 PipeWire or the card cannot do what is asked (no card of that name,
// too few channels, no running crossover, a gain the controls cannot carry, a band summed to
// mono for the three-way plug-in, which has no such switch, settings of another topology than
// the running one for `settings set --live`, a drop-in of someone else's where ours would go);
// 2 a usage error (an unknown key or one of another topology, a value out of range, a ways= of
// another topology or a BAND.taps=auto for `live set`).
// Nothing is written or changed when a command fails.
#ifndef TESSIVANE_CLI_COMMANDS_LIVE_COMMAND_H
#define TESSIVANE_CLI_COMMANDS_LIVE_COMMAND_H

#include <optional>
#include <string>
#include <vector>

#include "cli/commands/commands.h"

namespace CLI {
class App;
}

namespace tessivane {

struct LiveSetupOptions {
    std::string card;      // the sink's node.name; empty: list the sinks
    std::string channels;  // the card's channels for the band outputs (see choose_card_channels)
    bool nearest = false;  // play gains no level gives at their nearest level instead of refusing
    bool restart = false;  // restart the user's PipeWire service afterwards
};
int run_live_setup(const CommonOptions& common, const LiveSetupOptions& options);
int run_live_remove(const CommonOptions& common);

struct LiveShowOptions {
    bool watch = false;  // refresh the status and the meters as a terminal meter
};
int run_live_show(const CommonOptions& common, const LiveShowOptions& options);
int run_live_set(const CommonOptions& common, const std::vector<std::string>& assignments);

// `settings set --live`: the running crossover must be there; the change is stored, then the
// stored settings are played.
int run_settings_set_live(const CommonOptions& common, const std::vector<std::string>& assignments);

// The `live` command and its four commands on the command line (tools/live_cli.cpp), and the
// run of whichever was parsed: its exit code, or nothing when none was.
struct LiveCommands {
    CLI::App* setup = nullptr;
    CLI::App* remove = nullptr;
    CLI::App* show = nullptr;
    CLI::App* set = nullptr;
    LiveSetupOptions setup_options;
    LiveShowOptions show_options;
    std::vector<std::string> assignments;
};
void add_live_commands(CLI::App& app, CommonOptions& common, LiveCommands& live);

// `settings export`'s options for the other convolvers (tools/live_cli.cpp).
void add_peer_export_options(CLI::App& export_command, ExportOptions& options);
std::optional<int> run_live_commands(const CommonOptions& common, const LiveCommands& live);

}  // namespace tessivane

#endif
