// Diagnostic lines on standard output: "[TAG] text", one line per call, flushed at once, safe
// from any thread (one write per line, so lines from several threads never interleave).
//
// Every module reports through here: the player and keying ("[PLAYER]"), the window ("[UI]",
// "[DECODE]", "[CONFIG]"), the radio code ("[MESH]", "[MESHTX]"). A failure caught on a
// background thread becomes one tagged line carrying the error's description.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/value.h"

namespace velkor {

// A whole line, already tagged.
void diag(std::string_view line);
// "[tag] text"; the tag is given without its brackets.
void diag(std::string_view tag, std::string_view text);

// An error with a kind and arguments of its own, described as Kind('message') or
// Kind(errno, 'text'). Modules derive their error kinds from it (AudioError).
class KindError : public std::runtime_error {
public:
    KindError(std::string kind, const std::string& message);
    KindError(std::string kind, std::vector<Value> args);
    const ErrorValue& value() const { return value_; }

private:
    ErrorValue value_;
};

// An operating-system failure as the error kind that names it (FileNotFoundError,
// PermissionError, ... or OSError) with the arguments (errno, 'text').
ErrorValue os_error_value(int err);

// The one way to describe an error: its kind followed by its arguments in printed form.
// KindError keeps its own kind; system errors become OS errors; anything else is a RuntimeError
// with its message.
std::string describe(const std::exception& e);
// The description of the exception being handled (call inside a catch block); a thrown
// non-exception reads RuntimeError('unknown error').
std::string describe_current();

}  // namespace velkor
