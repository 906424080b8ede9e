// One pass of arbitrary bytes through every parser of the protocol layer, with
// the invariants each must keep. Shared by the libFuzzer target and the
// bounded random-input test. Aborts (via the check callback) on a broken
// invariant; crashes and sanitizer reports speak for themselves.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velkor::meshcore::testing {

// Returns false when an invariant is broken (the caller decides how to fail).
bool exercise_radio_codecs(const std::uint8_t* data, std::size_t size);

}  // namespace velkor::meshcore::testing
