// The radio transport's own features that an application uses beside the line interface: the
// channel list and the routing-capture switches. The radio transport implements this; the
// gateway implements it by handing every call to its radio side, so an application that finds
// these features on its transport works the same whether that is a radio or a gateway.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "sync/transport.h"

namespace velkor {

class RadioFeatures {
public:
    using ChannelList = std::vector<std::pair<int, std::string>>;

    virtual ~RadioFeatures() = default;

    // (slot, name) of every named channel slot of the radio, ascending; empty before connect.
    virtual const ChannelList& channels() const = 0;
    // True while a routing capture is being written.
    virtual bool route_capturing() const = 0;
    virtual void route_resume() = 0;
    virtual void route_pause() = 0;
};

// The radio features of a transport, or none when it has none.
inline RadioFeatures* radio_features(Transport& t) {
    return dynamic_cast<RadioFeatures*>(&t);
}

}  // namespace velkor
