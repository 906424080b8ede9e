/*
 * Turns an errno into an AudioError of the matching kind.
 */
#include "audio/audio_error.h"

#include <utility>

namespace velkor {

AudioError os_error(int err) {
    ErrorValue v = os_error_value(err);
    return AudioError(std::move(v.kind), std::move(v.args));
}

}  // namespace velkor
