/*
 * Appends each line to the sent list, unless fail_sends makes it throw first.
 */
#include "sync/recording_transport.h"

#include <stdexcept>

namespace velkor {

void RecordingTransport::send(const std::string& text) {
    if (fail_sends) throw std::runtime_error("send failed");
    sent.push_back(text);
}

}  // namespace velkor
