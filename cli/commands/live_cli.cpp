// The `live` command's options on the command line.
#include <CLI/CLI.hpp>

#include "cli/commands/live_command.h"
#include "cli/peers/pipewire_setup.h"

namespace tessivane {

// Binds each option straight to a field of `common` or `live`, so both objects must outlive the
// parse. The subcommand pointers kept in `live` are what run_live_commands later asks to find the
// one that was given.
void add_live_commands(CLI::App& app, CommonOptions& common, LiveCommands& live)
{
    CLI::App* command = app.add_subcommand(
        "live", "the crossover in PipeWire: set it up for a card, show and change it while it plays, take it out");
    // A bare `live` does nothing by itself, so CLI11 is told to demand one subcommand and reports
    // its absence as a parse error.
    command->require_subcommand(1);
    live.setup = command->add_subcommand(
        "setup", "write PipeWire's filter-chain drop-in that plays the settings into a card through the plug-in of "
                 "their topology, tessivaneF2, F3 or F4 for ways=2, 3 or 4 (without --card: list the sinks)");
    live.setup->add_option("--card", live.setup_options.card,
                           "the sink's node name, as the list without --card gives it (default: none, list them)");
    live.setup->add_option("--channels", live.setup_options.channels,
                           "the card's channels for the band outputs in band order (three ways LowL,LowR,MidL,MidR,"
                           "HighL,HighR; two ways LowL,LowR,HighL,HighR; four ways SubL,SubR first), comma-separated, "
                           "each a position (AUX0, FL) or a number from 1 (default: the card's first 2 per band in "
                           "that order)")
        ->type_name("LIST");
    live.setup->add_flag("--nearest", live.setup_options.nearest,
                         "play a gain that no level step gives at the nearest level (default: off, refuse)");
    live.setup->add_flag("--restart", live.setup_options.restart,
                         "restart the user's PipeWire service afterwards, systemctl --user restart pipewire "
                         "(default: off, say how)");
    // This flag lands in the common options, not in setup_options, because run_live_setup reads
    // common.force to decide about a foreign file.
    live.setup->add_flag("--force", common.force,
                         std::string("replace a ") + live_file_name + " that tessivane did not write (default: off)");
    // Each -s takes one value: without allow_extra_args(false) a vector option would also swallow
    // the arguments after it. Repeated flags still add up in the vector.
    live.setup->add_option("-s,--set", common.settings.sets,
                           "one setting for this setup only, KEY=VALUE; repeat -s for each (default: the stored "
                           "settings)")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
    live.remove = command->add_subcommand("remove", "take out the drop-in live setup wrote, and no other file");
    live.show = command->add_subcommand("show", "the running crossover's settings, latency, status and meters, "
                                                "whichever of the three plug-ins it runs");
    live.show->add_flag("--watch", live.show_options.watch,
                        "refresh the status and the meters as a terminal meter, where PipeWire can read them "
                        "(default: off)");
    live.set = command->add_subcommand("set", "change the running crossover, KEY=VALUE as settings set takes them "
                                              "for the running plug-in's topology");
    // The changes are positional and go into one vector, and required() makes a `live set` without
    // any change a parse error, so run_live_set gets at least one.
    live.set->add_option("changes", live.assignments, "one or more changes, each KEY=VALUE")->required();
}

// Only binds the export options to their fields. The link between them, such as --brutefir needing
// --brutefir-io, is told in the help text but not enforced by the parser here.
void add_peer_export_options(CLI::App& export_command, ExportOptions& options)
{
    export_command.add_option("--rate", options.rate,
                              "with --camilladsp, --brutefir or --pipewire-convolver: the sample rate in Hz the "
                              "configuration runs at, 1000 to 768000 (default: 44100)");
    export_command.add_option("--camilladsp", options.camilladsp,
                              "write a CamillaDSP configuration (YAML) for the settings at --rate, its kernels "
                              "FILE-STEM.low.wav ... beside it (default: none)")
        ->type_name("FILE");
    export_command.add_option("--brutefir", options.brutefir,
                              "write a BruteFIR configuration for the settings at --rate, its kernels FILE-STEM.low.raw "
                              "... (raw floats) beside it; needs --brutefir-io (default: none)")
        ->type_name("FILE");
    // Exactly two names follow the option, in the order read file, then written file; one name
    // alone is a parse error.
    export_command.add_option("--brutefir-io", options.brutefir_io,
                              "the raw 32-bit float files BruteFIR reads (stereo) and writes (six channels) "
                              "(default: none)")
        ->expected(2)
        ->type_name("FILE");
    export_command.add_option("--pipewire-convolver", options.pipewire_convolver,
                              "write a PipeWire filter-chain drop-in of its builtin convolver for the settings at "
                              "--rate, its kernels FILE-STEM.low.wav ... beside it (default: none)")
        ->type_name("FILE");
}

// Runs the subcommand that was parsed and returns its exit code, or nullopt when none was, which
// lets the caller tell "not a live command" from an exit code of 0. The null checks cover a
// LiveCommands that add_live_commands did not fill.
std::optional<int> run_live_commands(const CommonOptions& common, const LiveCommands& live)
{
    if (live.setup != nullptr && live.setup->parsed())
        return run_live_setup(common, live.setup_options);
    if (live.remove != nullptr && live.remove->parsed())
        return run_live_remove(common);
    if (live.show != nullptr && live.show->parsed())
        return run_live_show(common, live.show_options);
    // Reached when setup, remove and show were not parsed; since `live` demands one subcommand,
    // the order of these tests does not change the result.
    if (live.set != nullptr && live.set->parsed())
        return run_live_set(common, live.assignments);
    return std::nullopt;
}

}  // namespace tessivane
