// velkor-wav: writes a message as Morse code audio to a WAV file (mono, 16-bit, 22,050 Hz).
// The logic lives here so that it can be tested without a process; main.cpp only forwards.
#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace velkor::wavtool {

// Exit codes.
inline constexpr int EXIT_OK = 0;
inline constexpr int EXIT_WRITE_FAILED = 1;
inline constexpr int EXIT_USAGE = 2;

// Limits the tool accepts (the synthesiser itself takes any value).
inline constexpr double MIN_WPM = 1.0;
inline constexpr double MAX_WPM = 100.0;
inline constexpr double MIN_PITCH = 50.0;
inline constexpr double MAX_PITCH = 5000.0;

struct Options {
    std::string text;                // TEXT arguments joined with single spaces
    std::string output;              // path, or "-" for standard output
    double wpm = 15.0;               // character speed
    std::optional<double> fwpm;      // Farnsworth (overall) speed, at most wpm
    double pitch = 600.0;            // Hz
    double volume = 0.6;             // 0..1
    bool help = false;               // --help given: print usage, nothing else
};

// Parsed command line: options, or an error message for the operator.
struct Parsed {
    std::optional<Options> options;
    std::string error;
};

// The usage text printed by --help.
std::string usage();

// Parses the arguments (without the program name).
Parsed parse_args(const std::vector<std::string>& args);

// Runs the tool: parses, synthesises, writes the file (or the WAV bytes to `out` for "-"), and
// prints a one-line summary on `out` (on `err` when the WAV goes to `out`). Errors go to `err`;
// no arguments at all print the usage there.
// Returns the process exit code.
int run(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace velkor::wavtool
