#include "tools/sync_tool/command_line.h"

#include <CLI/CLI.hpp>
#include <memory>

#include "tools/sync_tool/radio_commands.h"

namespace velkor {

namespace {

// The usage line and what the tool is for come first; the option list is the library's.
class SyncToolFormatter : public CLI::Formatter {
public:
    std::string make_usage(const CLI::App*, std::string) const override {
        return "Usage: velkor-sync-tool COMMAND [OPERANDS]\n"
               "The record sync module's developer tool: one command per run. Without a command it\n"
               "describes the module.\n\n";
    }
    // One blank line between the groups (the library puts two).
    std::string make_group(std::string group, bool is_positional,
                           std::vector<const CLI::Option*> opts) const override {
        std::string text = group + ":\n";
        for (const CLI::Option* opt : opts) text += make_option(opt, is_positional);
        return text;
    }
    // The operands only: the help says in words which options go together.
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (!opt->get_option_text().empty()) return " " + opt->get_option_text();
        if (opt->get_type_size() != 0 && !opt->get_type_name().empty()) return " " + opt->get_type_name();
        return {};
    }
};

std::string footer() {
    const auto status = [](CLI::ExitCodes c) { return std::to_string(static_cast<int>(c)); };
    return "CHANNEL is the radio's channel slot, 0 to " + std::to_string(CHANNEL_SLOTS - 1) +
           " (default 0). Ctrl-C stops the radio test and\n"
           "the bridge. Options also take the form --name=value. The first operand selects the\n"
           "command; operands after the command's own are ignored, and --radio without PORT or\n"
           "--bridge without all three operands describes the tool instead.\n"
           "\n"
           "Exit status: 0 when the command has run (a failed radio connection included), and for\n"
           "--help, --version and the description; 1 when the self-test fails, the capture cannot\n"
           "be read or the bridge cannot create its bus file; 2 for a bad CHANNEL or bad --coverage\n"
           "operands; " +
           status(CLI::ExitCodes::ValidationError) + " for a PORT that is an option, " +
           status(CLI::ExitCodes::RequiresError) + " for an option of --coverage without it.";
}

// The library takes the first operand after --radio and --bridge whatever it looks like, so
// "--radio --help" would open a port named "--help": a PORT that reads as an option means the
// PORT is missing.
CLI::Validator not_an_option(const std::string& operand) {
    return CLI::Validator(
        [operand](std::string& value) -> std::string {
            if (value.size() > 1 && value[0] == '-')
                return "needs " + operand + ", not the option '" + value + "'";
            return {};
        },
        "");
}

const CLI::Validator channel_slot([](std::string& value) -> std::string { return channel_problem(value); },
                                  "");

struct Cli {
    CLI::App app{"", "velkor-sync-tool"};
    CLI::Option* selftest = nullptr;
    CLI::Option* sim = nullptr;
    CLI::Option* radio = nullptr;
    CLI::Option* bridge = nullptr;
    CLI::Option* coverage = nullptr;
    CLI::Option* capture = nullptr;
    CLI::Option* station = nullptr;
    CLI::Option* tents = nullptr;
    CLI::Option* pin = nullptr;

    Cli() {
        app.formatter(std::make_shared<SyncToolFormatter>());
        app.get_formatter()->column_width(36);
        app.allow_extras();  // unexpected arguments are reported in the tool's words below
        const char* commands = "Commands (one per run)";
        selftest =
            app.add_flag("--selftest")->description("headless check of codec and merge")->group(commands);
        sim = app.add_option("--sim",
                             "two-station window demo on a bus file\n"
                             "(default: mesh_bus.log in the folder that holds the tool)")
                  ->expected(0, 1)
                  ->option_text("[BUSFILE]")
                  ->group(commands);
        radio = app.add_option("--radio",
                               "radio test on a serial port (or PORT ble:ADDRESS, or\n"
                               "ble: to scan, for Bluetooth LE): a ping every 5s (or\n"
                               "listen only, when the third operand begins with\n"
                               "\"listen\"); prints every line heard")
                    ->expected(1, 3)
                    ->option_text("PORT [CHANNEL [listen]]")
                    ->check(not_an_option("PORT").application_index(0))
                    ->check(channel_slot.application_index(1))
                    ->group(commands);
        bridge = app.add_option("--bridge", "radio bridge between a serial port and a bus file")
                     ->expected(3)
                     ->option_text("PORT CHANNEL BUSFILE")
                     ->check(not_an_option("PORT").application_index(0))
                     ->check(channel_slot.application_index(1))
                     ->group(commands);
        coverage = app.add_option("--coverage", "coverage report of a routing capture")
                       ->expected(0, 1)
                       ->option_text("CAPTURE")
                       ->group(commands);
        // CAPTURE may also stand after the command's options: "--coverage --station A x.log".
        capture = app.add_option("CAPTURE")->group("");
        const std::vector<CLI::Option*> all = {selftest, sim, radio, bridge, coverage};
        for (std::size_t i = 0; i < all.size(); ++i)
            for (std::size_t j = i + 1; j < all.size(); ++j) all[i]->excludes(all[j]);

        pin = app.add_option("--pin",
                             "the PIN of a Bluetooth LE radio (--radio, --bridge);\n"
                             "without it the tool asks when the radio wants one")
                  ->type_name("PIN")
                  ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
                  ->group("Options of --radio and --bridge");

        const char* report = "Options of --coverage";
        station = app.add_option("--station",
                                 "this station's name (default: the station that the\n"
                                 "capture's own sends name)")
                      ->type_name("NAME")
                      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
                      ->needs(coverage)
                      ->group(report);
        tents = app.add_option("--tents",
                               "the stations expected to be heard; one never heard\n"
                               "is reported as a gap")
                    ->type_name("A,B,C")
                    ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast)
                    ->needs(coverage)
                    ->group(report);

        // Added last so that the commands head the help.
        app.set_help_flag("-h,--help", "show this help and exit");
        app.set_version_flag("--version", sync_tool_version(), "show the version and exit");
        app.footer(footer());
    }
};

// "--radio: 1 required PORT missing" -> "--radio"
std::string option_of(const std::string& message) {
    return message.substr(0, message.find(':'));
}

// "--radio: needs PORT ..." -> "needs PORT ..."
std::string detail_of(const std::string& message) {
    const std::size_t colon = message.find(": ");
    return colon == std::string::npos ? message : message.substr(colon + 2);
}

bool coverage_operand(const std::string& option) {
    return option == "--station" || option == "--tents";
}

ParsedToolArgs complaint(std::string text, int status) {
    ParsedToolArgs parsed;
    parsed.complaint = std::move(text);
    parsed.status = status;
    return parsed;
}

// Other bad arguments: the library's message and its exit code.
ParsedToolArgs library_complaint(const std::string& message, int status) {
    return complaint(message + " (see --help)\n", status);
}

ParsedToolArgs coverage_complaint(const std::string& message) {
    return complaint(message + "\n" + COVERAGE_USAGE, EXIT_BAD_OPERAND);
}

ParsedToolArgs described() {
    ParsedToolArgs parsed;
    parsed.request = ToolRequest{};
    return parsed;
}

// A command word, alone or with its value joined by "=".
bool is_command(const std::string& arg) {
    for (const char* c : {"--selftest", "--sim", "--radio", "--bridge", "--coverage"}) {
        const std::size_t n = std::char_traits<char>::length(c);
        if (arg.compare(0, n, c) == 0 && (arg.size() == n || arg[n] == '=')) return true;
    }
    return false;
}

bool is_help_or_version(const std::string& arg) {
    return arg == "-h" || arg == "--help" || arg == "--version";
}

ParsedToolArgs request_of(const Cli& cli, const std::string& capture) {
    ToolRequest r;
    if (cli.selftest->count() > 0) {
        r.command = ToolCommand::selftest;
    } else if (cli.sim->count() > 0) {
        r.command = ToolCommand::sim;
        // Without a value the library keeps an empty one.
        for (const std::string& v : cli.sim->reduced_results())
            if (!v.empty()) r.operands.push_back(v);
    } else if (cli.radio->count() > 0) {
        r.command = ToolCommand::radio;
        r.operands = cli.radio->reduced_results();
    } else if (cli.bridge->count() > 0) {
        r.command = ToolCommand::bridge;
        r.operands = cli.bridge->reduced_results();
    } else if (cli.coverage->count() > 0) {
        r.command = ToolCommand::coverage;
        r.coverage.capture = capture;
        if (cli.station->count() > 0) r.coverage.station = cli.station->as<std::string>();
        if (cli.tents->count() > 0) r.coverage.tents = split_tents(cli.tents->as<std::string>());
    }
    if (cli.pin->count() > 0) r.pin = cli.pin->as<std::string>();
    ParsedToolArgs parsed;
    parsed.request = std::move(r);
    return parsed;
}

}  // namespace

std::string sync_tool_help() {
    return Cli().app.help();
}

std::string sync_tool_version() {
    return std::string("velkor-sync-tool ") + VELKOR_VERSION;
}

ParsedToolArgs parse_tool_args(const std::vector<std::string>& all_args) {
    // The first operand selects the command: nothing or anything else describes the tool, and
    // the command's operands end where another command begins.
    if (all_args.empty() || !(is_command(all_args[0]) || is_help_or_version(all_args[0]))) return described();
    std::vector<std::string> args{all_args[0]};
    for (std::size_t i = 1; i < all_args.size() && !is_command(all_args[i]); ++i) args.push_back(all_args[i]);

    Cli cli;
    std::vector<std::string> reversed(args.rbegin(), args.rend());  // CLI11 takes them last first
    try {
        cli.app.parse(reversed);
    } catch (const CLI::CallForHelp&) {
        return {ToolRequest{ToolCommand::help, {}, {}, {}}, {}, 0};
    } catch (const CLI::CallForVersion&) {
        return {ToolRequest{ToolCommand::version, {}, {}, {}}, {}, 0};
    } catch (const CLI::ArgumentMismatch& e) {
        const std::string option = option_of(e.what());
        if (coverage_operand(option)) return coverage_complaint(option + " needs a value");
        // Too few operands (the library stops taking them at the next option); too many come from
        // the command given twice.
        // --radio without PORT and --bridge short of its three operands describe the tool.
        const bool missing = std::string(e.what()).find("At Most") == std::string::npos;
        if (missing && (option == "--radio" || option == "--bridge")) return described();
        return library_complaint(e.what(), e.get_exit_code());
    } catch (const CLI::ValidationError& e) {
        const std::string option = option_of(e.what());
        const std::string detail = detail_of(e.what());
        if (detail.rfind("CHANNEL ", 0) == 0) return complaint(detail + "\n", EXIT_BAD_OPERAND);
        return library_complaint(option + " " + detail, e.get_exit_code());
    } catch (const CLI::ParseError& e) {
        return library_complaint(e.what(), e.get_exit_code());
    }

    // CAPTURE is --coverage's value or the first operand after its options; an empty one is
    // a missing one.
    std::vector<std::string> captures;
    for (const CLI::Option* o : {cli.coverage, cli.capture})
        for (const std::string& v : o->results())
            if (!v.empty()) captures.push_back(v);
    const bool covering = cli.coverage->count() > 0;
    std::vector<std::string> unexpected(captures.begin() + (covering && !captures.empty() ? 1 : 0),
                                        captures.end());
    for (const std::string& extra : cli.app.remaining())
        if (extra != "--") unexpected.push_back(extra);  // the library keeps the end-of-options mark
    // Other commands ignore operands beyond their own.
    if (covering && !unexpected.empty())
        return coverage_complaint("unexpected operand: " + unexpected.front());
    if (covering && captures.empty()) return complaint(COVERAGE_USAGE, EXIT_BAD_OPERAND);
    return request_of(cli, covering ? captures.front() : std::string());
}

}  // namespace velkor
