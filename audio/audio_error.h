// Errors of the audio engine. They are described like every other error (common/diag.h), so
// "[PLAYER]" lines read PortAudioError('Error querying device -1').
#pragma once

#include <string>
#include <vector>

#include "common/diag.h"

namespace velkor {

// An audio failure with a kind and a message, e.g. PortAudioError('Error querying device -1').
class AudioError : public KindError {
public:
    using KindError::KindError;
};

// An operating-system failure as an audio error of the kind that names it (FileNotFoundError,
// PermissionError, ... or OSError) with the arguments (errno, 'text').
AudioError os_error(int err);

}  // namespace velkor
