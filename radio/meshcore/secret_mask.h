// Channel secrets kept out of everything that prints payloads or frames (debug log, console,
// routing capture): whoever reads a shared log must not be able to read the channel. A printed
// payload shows a secret's length only; a frame dump shows each secret byte as "**", so that the
// frame's layout stays readable.
//
// Pure functions: any thread.
#pragma once

#include <string>

#include "common/value.h"
#include "radio/meshcore/byte_io.h"

namespace velkor::meshcore {

// The payload with every record field that holds key material (its name contains "secret" or
// "private_key", at any depth) replaced by the text "<N bytes>".
Value mask_secrets(const Value& payload);

enum class FrameDirection { FromRadio, ToRadio };

// The frame in lower-case hexadecimal, two digits per byte, with the key bytes of a channel-info
// reply, a private-key export, a set-channel command or a private-key import written as "**".
std::string masked_frame_hex(ByteSpan frame, FrameDirection direction);

}  // namespace velkor::meshcore
