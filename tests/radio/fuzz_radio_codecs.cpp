// libFuzzer entry: the frame codecs, packet parser and event decoder.
#include <cstdlib>

#include "tests/radio/codec_exercise.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!velkor::meshcore::testing::exercise_radio_codecs(data, size)) std::abort();
    return 0;
}
