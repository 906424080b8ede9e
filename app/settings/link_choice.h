// The Link drop-down's choice, read once into an enum; config.json and the drop-down keep their
// texts.
#pragma once

#include <string_view>

#include "app/settings/choice_texts.h"

namespace velkor {

enum class LinkChoice { Offline, MeshCoreWifi, MeshCoreUsb, MeshCoreBle };

// "Offline (loopback)", "MeshCore WiFi", "MeshCore USB", "MeshCore BLE".
constexpr std::string_view link_text(LinkChoice link) {
    switch (link) {
        case LinkChoice::MeshCoreWifi:
            return LINK_WIFI;
        case LinkChoice::MeshCoreUsb:
            return LINK_USB;
        case LinkChoice::MeshCoreBle:
            return LINK_BLE;
        case LinkChoice::Offline:
            break;
    }
    return LINK_OFF;
}

// A text that is not one of the choices reads as Offline.
constexpr LinkChoice link_from_text(std::string_view text) {
    if (text == LINK_WIFI) return LinkChoice::MeshCoreWifi;
    if (text == LINK_USB) return LinkChoice::MeshCoreUsb;
    if (text == LINK_BLE) return LinkChoice::MeshCoreBle;
    return LinkChoice::Offline;
}

}  // namespace velkor
