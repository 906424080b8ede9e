// Channel secrets and the radio's Bluetooth PIN kept out of everything that prints payloads or
// frames (debug log, console, routing capture): whoever reads a shared log must not be able to
// read the channel or pair with the radio. A printed payload shows a secret's length only and
// the PIN as '<hidden>'; a frame dump shows each secret byte as "**", so that the frame's layout
// stays readable.
//
// Pure functions: any thread.
#pragma once

#include <string>

#include "common/value.h"
#include "radio/meshcore/byte_io.h"

namespace velkor::meshcore {

// The payload with every record field that holds key material (its name contains "secret" or
// "private_key", at any depth) replaced by the text "<N bytes>", and every PIN (a field named
// "pin" or ending in "_pin", such as a device-info reply's ble_pin) by "<hidden>".
Value mask_secrets(const Value& payload);

enum class FrameDirection { FromRadio, ToRadio };

// The frame in lower-case hexadecimal, two digits per byte, with the key bytes of a channel-info
// reply, a private-key export, a set-channel command or a private-key import, and the PIN bytes
// of a device-info reply or a set-PIN command, written as "**".
std::string masked_frame_hex(ByteSpan frame, FrameDirection direction);

}  // namespace velkor::meshcore
