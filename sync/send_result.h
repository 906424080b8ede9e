// What became of one line handed to a radio transport's send: taken by the radio (with the
// transmission's msg_hash, as every station's receive log names it), or not, with a reason for
// the operator. Plain data.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace velkor {

struct SendResult {
    bool accepted = false;
    std::uint32_t msg_hash = 0;
    std::string
        reason;  // when not accepted: "radio refused (ERR_CODE_NOT_FOUND)", "no answer from the radio", ...
};

using SendDone = std::function<void(const SendResult&)>;

}  // namespace velkor
