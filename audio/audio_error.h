// Errors of the audio engine, and the printed description of any error for "[PLAYER]" lines.
#pragma once

#include <exception>
#include <stdexcept>
#include <string>

#include "common/value.h"

namespace velkor {

// An audio failure with a kind and a message, e.g. PortAudioError('Error querying device -1').
class AudioError : public std::runtime_error {
public:
    AudioError(std::string kind, const std::string& message);
    AudioError(std::string kind, std::vector<Value> args);

    const ErrorValue& value() const { return value_; }

private:
    ErrorValue value_;
};

// An operating-system failure as the error kind that names it (FileNotFoundError,
// PermissionError, ... or OSError) with the arguments (errno, 'text').
AudioError os_error(int err);

// The description of an error: its kind followed by its arguments in printed form.
// AudioError keeps its own kind; system errors become OS errors; anything else is a RuntimeError
// with its message.
std::string describe(const std::exception& e);

// The description of the exception being handled (call inside a catch block).
std::string describe_current();

}  // namespace velkor
