// tessivane: the command-line host of the tessivaneF3 crossover component. It loads the
// component's module as the player does and puts audio files through it.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstring>
#include <exception>
#include <set>

#include "cli/audio/audio_writer.h"
#include "cli/commands/commands.h"
#include "cli/commands/live_command.h"
#include "cli/common/nearest_name.h"
#include "cli/common/tool_error.h"
#include "cli/config/assignments.h"
#include "cli/config/speaker_store.h"

namespace tessivane {

namespace {

// The words check_command_words accepts and the messages list. A command added to the parser must
// be entered here too, or it is refused before the parser sees it.
const char* const command_names[] = {"process", "response", "kernels", "info", "settings", "generate", "live"};
// The same for the commands under settings, whose error message also spells them out in its own
// text.
const char* const settings_command_names[] = {"show", "set", "reset", "export"};

// These are registered on the top-level app alone; the fallthrough set in run lets them be written
// after a command as well. The parser writes through the references, so common must outlive the
// parse.
void add_common(CLI::App& app, CommonOptions& common)
{
    app.add_option("--module", common.module, "the component's module (default: foo_tessivane.so beside tessivane)");
    app.add_option("--settings", common.settings.file,
                   "the settings image (default: $XDG_CONFIG_HOME/tessivane/settings.bin)");
    app.add_flag("--defaults", common.settings.defaults,
                 "start from the component's defaults, ignore stored settings (default: off)");
    app.add_flag("-q,--quiet", common.quiet, "no progress bar, no report of what was written (default: off)");
    app.add_flag("-v,--verbose", common.verbose,
                 "details beyond each file's summary line: the component and settings used, the input, the "
                 "filters at its rate, the time taken; not with -q (default: off)");
}

// The help of a --rate option: the rates every host takes, the default every command assumes.
std::string rate_help(const std::string& what = "sample rate in Hz")
{
    return what + ", " + std::to_string(lowest_rate) + " to " + std::to_string(highest_rate) +
           " (default: " + std::to_string(default_rate) + ")";
}

// A number as the help writes it: in the fewest digits that say it (6, 0.5, 3600).
std::string help_number(double value)
{
    // %g keeps six significant digits and drops trailing zeros; from a million on it changes to
    // exponent form, 1e+06.
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

void add_run_settings(CLI::App& command, CommonOptions& common)
{
    // One value per -s, so that inputs may follow it.
    command.add_option("-s,--set", common.settings.sets,
                       "one setting for this run only, KEY=VALUE; repeat -s for each (see settings --help) "
                       "(default: the stored settings)")
        ->type_name("KEY=VALUE")
        ->allow_extra_args(false);
}

bool is_one_of(const std::string& word, const char* const* names, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (word == names[i])
            return true;
    return false;
}

std::string list_of(const char* const* names, std::size_t count)
{
    std::string list;
    // The separator goes before a name and depends on its place: three names give "a, b or c", two
    // give "a or b", and one stands alone.
    for (std::size_t i = 0; i < count; ++i)
        list += std::string(i == 0 ? "" : i + 1 == count ? " or " : ", ") + names[i];
    return list;
}

// Names an unknown command before the parser does, in words of this tool: the first word
// that is not an option (or an option's value) must be a command, and after "settings" one
// of its own.
void check_command_words(int argc, char** argv)
{
    std::vector<std::string> words;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // These options take their value from the next argument, which must not be mistaken for
        // the command: in "-s KEY=VALUE process" the first word is process. A new common option
        // with a value has to be added here as well.
        if (arg == "--module" || arg == "--settings" || arg == "-s" || arg == "--set") {
            ++i;
            continue;
        }
        // Flags and the joined form --settings=FILE have no separate value, so passing over this
        // one argument is enough.
        if (arg.empty() || arg[0] == '-')
            continue;
        words.push_back(arg);
        // Only settings has a second word to check. For another command the scan ends at its name,
        // so input files and the values of its own options are not looked at.
        if (words.size() == 2 || words[0] != "settings")
            break;
    }
    const auto hint = [](const std::string& word, const char* const* names, std::size_t count) {
        return did_you_mean(word, std::vector<std::string>(names, names + count));
    };
    // No word at all is let through: that is a plain --help or --version, or a missing command,
    // which the parser reports.
    if (!words.empty() && !is_one_of(words[0], command_names, std::size(command_names)))
        throw usage_error("unknown command '" + words[0] + "'" + hint(words[0], command_names, std::size(command_names)) +
                          " (the commands are " + list_of(command_names, std::size(command_names)) +
                          "; see tessivane --help)");
    // Two words are collected only when the first is settings, so the first need not be tested
    // again.
    if (words.size() == 2 && !is_one_of(words[1], settings_command_names, std::size(settings_command_names)))
        throw usage_error("settings: unknown command '" + words[1] + "'" +
                          hint(words[1], settings_command_names, std::size(settings_command_names)) +
                          " (show, set, reset or export)");
}

// The command the parser last entered (the tool itself when none), where an unexpected
// argument was met.
const CLI::App* innermost_command(const CLI::App& app)
{
    // Without an argument, get_subcommands gives the commands that were parsed. The loop returns
    // on its first turn, and the recursion goes down a level each time, from the tool to settings
    // to export, until a command has none below it.
    for (const CLI::App* command : app.get_subcommands())
        return innermost_command(*command);
    return &app;
}

// Every option name `command` takes, its parents' included (they fall through), as typed.
std::vector<std::string> option_names(const CLI::App* command)
{
    std::vector<std::string> names;
    for (; command != nullptr; command = command->get_parent())
        for (const CLI::Option* option : command->get_options()) {
            // The library stores names without their dashes; they are put back so that the
            // suggestion is compared with, and shown as, what a user types.
            for (const std::string& name : option->get_lnames())
                names.push_back("--" + name);
            for (const std::string& name : option->get_snames())
                names.push_back("-" + name);
        }
    return names;
}

// The option the parser names by its long name (--output), as the command line wrote it
// (-o, --output=x, -j4): the spelling of its last use, else the long name.
std::string as_typed(const std::string& long_name, const CLI::App& app, int argc, char** argv)
{
    const CLI::Option* option = nullptr;
    // The search goes level by level, the tool's own options first, then its commands, then
    // theirs, and the first match wins. With an empty filter get_subcommands gives every command,
    // parsed or not. The vector grows inside the loop, which is why it is walked by index.
    std::vector<const CLI::App*> commands = {&app};
    for (std::size_t i = 0; i < commands.size() && option == nullptr; ++i) {
        option = commands[i]->get_option_no_throw(long_name);
        for (const CLI::App* sub : commands[i]->get_subcommands({}))
            commands.push_back(sub);
    }
    if (option == nullptr)
        return long_name;
    std::string typed = long_name;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // After a bare -- the arguments are positional, even those that look like options.
        if (arg == "--")
            break;
        // rfind with position 0 tests the beginning only: --output=x matches, while --output-x
        // does not, because the '=' is part of the comparison.
        for (const std::string& name : option->get_lnames())
            if (arg == "--" + name || arg.rfind("--" + name + "=", 0) == 0)
                typed = "--" + name;
        // A short name may have its value attached, so only the beginning is compared: -j4 matches
        // j. The test of the second character keeps long options out. A later match overwrites an
        // earlier one, which makes the last use win.
        for (const std::string& name : option->get_snames())
            if (arg.size() >= 2 && arg[1] != '-' && arg.compare(0, 1 + name.size(), "-" + name) == 0)
                typed = "-" + name;
    }
    return typed;
}

// The parser's complaint in this tool's words; an unexpected argument is named as it was
// given, the first of them alone, and an option as it was typed.
std::string parse_message(const CLI::ParseError& error, const CLI::App& app, int argc, char** argv)
{
    // Several cases below are told apart by the library's English wording and by the option names
    // registered in run. Renaming an option there, or a library with other messages, needs a
    // change here; a text that no case recognises is returned as it is.
    const std::string raw = error.what();
    const auto has = [&](const char* text) { return raw.find(text) != std::string::npos; };
    // A mistyped option is what went wrong, not the argument it left missing: the parser checks
    // what is required before it complains of what it did not know.
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        // The size test leaves out a lone -, which stands for standard input. The value is cut off
        // at '=', so --ouput=x is reported, and compared with the known names, as --ouput.
        for (const std::string& extra : app.remaining(true))
            if (extra.size() > 1 && extra[0] == '-') {
                const std::string name = extra.substr(0, extra.find('='));
                return "unknown option " + name + did_you_mean(name, option_names(innermost_command(app)), "");
            }
    }
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        if (has("subcommand"))
            return "give a command: " + list_of(command_names, std::size(command_names));
        if (has("assignments"))
            return "settings set: give at least one change as KEY=VALUE (see tessivane settings --help)";
        if (has("inputs"))
            return "process: name at least one input file (or - for standard input)";
        if (has("output"))
            return "generate: name the file to write";
        if (has("--out"))
            return "kernels: name the folder with --out DIR";
    }
    if (dynamic_cast<const CLI::ExtrasError*>(&error) != nullptr) {
        const std::vector<std::string> extras = app.remaining(true);
        const std::size_t colon = raw.find(": ");
        // The leftover arguments are the first choice; if there are none, the text after ": " in
        // the message is used, and failing that the whole message.
        const std::string extra =
            !extras.empty() ? extras.front() : colon == std::string::npos ? raw : raw.substr(colon + 2);
        if (!extra.empty() && extra[0] == '-' && extra.size() > 1) {
            const std::string name = extra.substr(0, extra.find('='));
            return "unknown option " + name + did_you_mean(name, option_names(innermost_command(app)), "");
        }
        // This follows from allow_extra_args(false) in add_run_settings: in "response -s A=1 B=2"
        // the option takes A=1 only, and B=2 is left over because response has no positional
        // arguments.
        if (extra.find('=') != std::string::npos)
            return "unexpected '" + extra + "': one -s takes one KEY=VALUE; write -s before each";
        return "unexpected '" + extra + "'";
    }
    if (dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr) {
        const std::size_t colon = raw.find(':');
        if (colon == std::string::npos)
            return "an option takes one value";
        // The library's message starts with the option's long name and a colon. The part before
        // the colon is looked up so that someone who wrote -j does not read about --jobs.
        const std::string option = as_typed(raw.substr(0, colon), app, argc, argv);
        return option + (has("missing") ? ": give it a value" : ": takes one value");
    }
    if (dynamic_cast<const CLI::ConversionError*>(&error) != nullptr) {
        // The text up to ": " is dropped and the rest split at " = ", three characters long:
        // "--rate = abc" becomes "--rate abc", and the message reads "--rate abc: expected a
        // number".
        const std::size_t colon = raw.find(": ");
        std::string what = colon == std::string::npos ? raw : raw.substr(colon + 2);
        const std::size_t equals = what.find(" = ");
        if (equals != std::string::npos)
            what = as_typed(what.substr(0, equals), app, argc, argv) + " " + what.substr(equals + 3);
        return what + ": expected a number";
    }
    return raw;
}

// Declares the whole command line, parses it, then runs the one command that was parsed. The
// parser holds references to the option structs and flags declared here, so they have to stay in
// this scope until the parse is over. What comes back is the process's exit code; a ToolError
// passes through to main.
int run(int argc, char** argv)
{
    CLI::App app("tessivane: cross stereo audio files over into low, mid and high bands with the tessivaneF3 "
                 "component, loaded as the player loads it.",
                 "tessivane");
    app.require_subcommand(1);
    // A command hands options it does not know to its parent, so that "process -q" works. Commands
    // inherit this when they are created, so it must be set before the first add_subcommand.
    app.fallthrough();
    app.set_version_flag("-V,--version", "tessivane " TESSIVANE_VERSION, "the tool's version");
    // It has to come before app.parse, which would otherwise report an unknown command in the
    // library's words.
    check_command_words(argc, argv);
    CommonOptions common;
    add_common(app, common);

    ProcessOptions process;
    CLI::App* process_command = app.add_subcommand(
        "process", "cross one or more stereo files over into two channels a band: three ways six (LowL LowR MidL MidR "
                   "HighL HighR, a WAV's 5.1 mask), two ways four (LowL LowR HighL HighR, quad), four ways eight (SubL "
                   "SubR LowL LowR MidL MidR HighL HighR, 7.1)");
    process_command->add_option("inputs", process.inputs, "stereo or mono audio files; - for standard input")
        ->required();
    process_command->add_option("-o,--output", process.output,
                                "the output file (one input); its extension picks the type; - for standard output, "
                                "/dev/null for a run that writes nothing (default: none, give -o or -d)");
    process_command->add_option("-d,--out-dir", process.out_dir, "the folder for the outputs of any number of inputs, each named after its input "
                                "(default: none, give -o or -d)");
    process_command->add_option("--ext", process.extension,
                                "the output type with -d (default: each input's type where it holds the output, "
                                "else wav)");
    process_command->add_option("-t,--type", process.type,
                                "the output's type whatever its name, one of: " + known_output_extensions() +
                                    " (raw and pcm: headerless little-endian PCM); needed for -o - (default: the "
                                    "output's extension)");
    process_command->add_flag("--split", process.split,
                              "a stereo file a band, NAME.low.EXT, NAME.mid.EXT, NAME.high.EXT (four ways: NAME.sub.EXT "
                              "too; two ways: low and high) (default: off, one file of every band)");
    process_command->add_option("--format", process.format,
                                "pcm16, pcm24, float or double (default: the input's, where the type holds it; "
                                "else float, 24-bit for FLAC)");
    // The command line speaks of switching dither off and the options struct of having it on, so
    // the flag gets its own variable and is inverted after the parse.
    bool no_dither = false;
    process_command->add_flag("--no-dither", no_dither,
                              "no TPDF dither when writing 16 bits or fewer (default: off, dither)");
    process_command->add_flag("--as-player", process.as_player,
                              "write exactly what the component gives the player (two and four ways: what the core "
                              "gives), delays and padding included, no band mixed to mono (default: off, aligned to "
                              "the input)");
    // Taken as text so that parse_chunk_option, not the library, judges the number and words the
    // error. Left empty when the option is not given, which keeps the default of ProcessOptions.
    // The type name makes the help still show a number.
    std::string chunk_text;
    process_command->add_option("--chunk", chunk_text,
                                "samples per chunk handed to the component, 1 to " + std::to_string(max_chunk) +
                                    " (default: " + std::to_string(ProcessOptions{}.chunk) + ")")
        ->type_name("UINT");
    process_command->add_option("-j,--jobs", process.jobs,
                                "files processed at once, one component instance each (default: 1)");
    process_command->add_flag("-k,--keep-going", process.keep_going,
                              "go on with the other files when one fails (default: stop at the first failure)");
    // Every command with a --force writes this same field. Only one of them is parsed in a run, so
    // they do not disturb each other; the same holds for the -s lists of add_run_settings.
    process_command->add_flag("--force", common.force, "replace outputs that exist (never an input) (default: off)");
    process_command->add_option("--input-type", process.input_type,
                                "raw: the inputs are headerless PCM of the format --rate, --channels, --encoding and "
                                "--bits give (default: none, each input's header says its format)");
    process_command->add_option("--rate", process.raw_rate, "raw input: its sample rate in Hz (default: none, give it)");
    process_command->add_option("--channels", process.raw_channels,
                                "raw input: 1 or 2 channels, interleaved (default: none, give it)");
    process_command->add_option("--encoding", process.raw_encoding,
                                "raw input: signed, unsigned or float samples (default: none, give it)");
    process_command->add_option("--bits", process.raw_bits,
                                "raw input: bits per sample, 8, 16, 24, 32 or 64 for signed and unsigned, 32 or 64 "
                                "for float (default: none, give it)");
    process_command->add_option("--endian", process.raw_endian,
                                "raw input: little or big byte order (default: little)");
    add_run_settings(*process_command, common);

    ResponseOptions response;
    CLI::App* response_command = app.add_subcommand(
        "response", "measure the crossover with an impulse: -6 dB points, flatness of the sum, band delays");
    response_command->add_option("--rate", response.rate, rate_help());
    response_command->add_option("--csv", response.csv,
                                 "write frequency, magnitudes and group delays as CSV (default: no file)");
    response_command->add_option("--plot", response.plot, "draw the response into a .png or .svg file (default: no plot)");
    response_command->add_flag("--force", common.force, "replace outputs that exist (default: off)");
    add_run_settings(*response_command, common);

    KernelOptions kernels;
    CLI::App* kernels_command =
        app.add_subcommand("kernels", "write each band's impulse response as a mono WAV for other convolvers");
    kernels_command->add_option("--rate", kernels.rate, rate_help());
    // The name --out is also what parse_message looks for when this required option is missing.
    kernels_command->add_option("--out", kernels.out_dir, "the folder for a WAV a band: low.wav, mid.wav, high.wav (four ways: sub.wav too; two ways: low and high)")->required();
    kernels_command->add_option("--format", kernels.format, "double (default) or float");
    kernels_command->add_flag("--force", common.force, "replace outputs that exist (default: off)");
    add_run_settings(*kernels_command, common);

    CLI::App* info_command = app.add_subcommand("info", "what the component says about itself");

    CLI::App* settings_command = app.add_subcommand("settings", "show, change or reset the stored settings");
    // Settings alone does nothing, so the parser insists on one of the commands below it.
    settings_command->require_subcommand(1);
    settings_command->footer(settings_keys_help());
    SettingsShowOptions show;
    CLI::App* show_command = settings_command->add_subcommand("show", "all seventeen settings with their units");
    show_command->add_option("--rate", show.rate, rate_help("also give taps and delays at this rate"));
    add_run_settings(*show_command, common);
    std::vector<std::string> assignments;
    CLI::App* set_command = settings_command->add_subcommand("set", "change and store settings");
    set_command->add_option("assignments", assignments, "one or more changes, each KEY=VALUE")->required();
    set_command->footer(settings_keys_help());
    CLI::App* reset_command = settings_command->add_subcommand("reset", "store the component's defaults");
    ExportOptions export_options;
    CLI::App* export_command = settings_command->add_subcommand(
        "export", "write the settings as a preset of the tessivaneF3 LV2 plug-in, a bundle folder for LV2 hosts, or as "
                  "a CamillaDSP, BruteFIR or PipeWire convolver configuration");
    export_command->add_option("--lv2-preset", export_options.preset_name, "the preset's name, as hosts list it");
    add_peer_export_options(*export_command, export_options);
    export_command->add_option("-o,--out", export_options.out_dir,
                               "the folder to make the bundle tessivaneF3-NAME.preset.lv2 in (default: ~/.lv2, "
                               "where LV2 hosts look)");
    export_command->add_flag("--force", common.force,
                             "replace a bundle of that name that holds another preset, or an export's files that "
                             "exist (default: off)");
    add_run_settings(*export_command, common);
    bool set_live = false;
    set_command->add_flag("--live", set_live,
                          "also play the stored settings in the running PipeWire crossover (tessivane live) "
                          "(default: off)");

    // Keeps pointers to the commands that add_live_commands creates, next to their option values;
    // run_live_commands takes the same struct after the parse to see which one was given.
    LiveCommands live;
    add_live_commands(app, common, live);

    GenerateOptions generate;
    CLI::App* generate_command =
        app.add_subcommand("generate", "write a stereo test signal: a sine sweep, then pink noise");
    generate_command->add_option("output", generate.output, "the file to write")->required();
    generate_command->add_option("--rate", generate.rate, rate_help());
    // The limit and the default are read from GenerateOptions, so the help follows when those
    // constants change.
    generate_command->add_option("--seconds", generate.seconds, "length in seconds, up to " + help_number(GenerateOptions::max_seconds) +
                                                      " (default: " + help_number(GenerateOptions{}.seconds) + ")");
    generate_command->add_option("--format", generate.format,
                                 "pcm16, pcm24, float or double (default: float, 24-bit for FLAC)");
    generate_command->add_flag("--force", common.force, "replace the output if it exists (default: off)");

    // The handlers go from the most derived type to the base: CallForVersion is a Success, and
    // Success is a ParseError. With ParseError first, --help and --version would end as usage
    // errors.
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForVersion&) {
        std::printf("tessivane %s\n", TESSIVANE_VERSION);
        return 0;
    } catch (const CLI::Success& success) {
        // For --help the library prints the text itself and gives exit code 0.
        return app.exit(success);
    } catch (const CLI::ParseError& error) {
        const std::string message = parse_message(error, app, argc, argv);
        // The pointer to the help is left out when the message already names a --help, so that the
        // user is not sent to two places.
        std::fprintf(stderr, "tessivane: %s%s\n", message.c_str(),
                     message.find("--help") == std::string::npos ? " (see tessivane --help)" : "");
        return exit_usage_code;
    }

    // From here on errors are thrown rather than printed: the try block above is over, so main's
    // ToolError handler reports them and takes the exit code from the exception.
    if (common.quiet && common.verbose)
        throw usage_error("-q and -v ask for less and for more: give one of them");
    process.dither = !no_dither;
    // An empty text means the option was absent, or was given an empty value; both keep the
    // default chunk.
    if (!chunk_text.empty())
        process.chunk = parse_chunk_option(chunk_text);

    // One-run settings are checked before anything is loaded, so that a typo is a usage error.
    check_run_assignments(common.settings.sets);

    // For the settings commands the innermost one is asked, since settings itself counts as parsed
    // with any of them.
    if (process_command->parsed())
        return run_process(common, process);
    if (response_command->parsed())
        return run_response(common, response);
    if (kernels_command->parsed())
        return run_kernels(common, kernels);
    if (info_command->parsed())
        return run_info(common);
    if (show_command->parsed())
        return run_settings_show(common, show);
    // Without --live the change is only stored, and PipeWire is not involved.
    if (set_command->parsed())
        return set_live ? run_settings_set_live(common, assignments) : run_settings_set(common, assignments);
    // The condition tests whether there is a code, not its value: a live command that succeeds
    // gives 0 and still returns here. An empty optional means that no live command was parsed, and
    // the search goes on.
    if (const std::optional<int> code = run_live_commands(common, live))
        return *code;
    if (reset_command->parsed())
        return run_settings_reset(common);
    // Counted because the name alone cannot tell the cases apart: --lv2-preset with an empty name
    // leaves preset_name as empty as no option at all, but sets preset_given.
    export_options.preset_given = export_command->count("--lv2-preset") > 0;
    if (export_command->parsed())
        return run_settings_export(common, export_options);
    if (generate_command->parsed())
        return run_generate(common, generate);
    // The parser insists on a command, so this is reached only by one that was registered without
    // a branch above; it then ends as a usage error instead of a false success.
    return exit_usage_code;
}

}  // namespace

}  // namespace tessivane

int main(int argc, char** argv)
{
    // Called before run, so that it is in place before a command opens or writes anything.
    tessivane::catch_interruptions();
    try {
        const int code = tessivane::run(argc, argv);
        // By now run has returned and its local objects are destroyed. The ToolError path makes
        // the same call, after its message has been printed.
        tessivane::end_by_interruption();
        return code;
    } catch (const tessivane::ToolError& error) {
        std::fprintf(stderr, "tessivane: %s\n", error.what());
        tessivane::end_by_interruption();
        // The exception brings its own code, which is how a usage error and a failed run get
        // different exit statuses.
        return error.exit_code();
    } catch (const std::bad_alloc&) {
        // bad_alloc is also a std::exception, so its handler must stand before the general one, or
        // the user would get the library's bare text instead of this advice.
        std::fprintf(stderr, "tessivane: out of memory; reduce the tap counts or the delays (larger filter banks), or run "
                             "fewer files at once (-j)\n");
        return tessivane::exit_failure_code;
    } catch (const std::exception& error) {
        // The last handler takes the remaining standard exceptions, which carry no exit code of
        // their own and so count as a failure.
        std::fprintf(stderr, "tessivane: %s\n", error.what());
        return tessivane::exit_failure_code;
    }
}
