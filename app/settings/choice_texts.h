// The texts of the choice settings, as config.json and the drop-downs hold them: the settings
// file checks stored values against them, the panels list them, and the enums of
// setting_choices.h and link_choice.h are read from them.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace velkor {

inline constexpr std::string_view LINK_OFF = "Offline (loopback)";
inline constexpr std::string_view LINK_WIFI = "MeshCore WiFi";
inline constexpr std::string_view LINK_USB = "MeshCore USB";
inline constexpr std::string_view LINK_BLE = "MeshCore BLE";
#ifdef VELKOR_NO_BLUETOOTH
// A build without Bluetooth (the Windows build made with MinGW, which cannot build Qt's Windows
// Bluetooth backend) offers the other three; a stored LINK_BLE is told apart (link_missing).
inline constexpr std::array<std::string_view, 3> LINKS = {LINK_OFF, LINK_WIFI, LINK_USB};
#else
inline constexpr std::array<std::string_view, 4> LINKS = {LINK_OFF, LINK_WIFI, LINK_USB, LINK_BLE};
#endif
// The status line when the settings chose a link that this build does not have.
inline constexpr std::string_view NO_BLUETOOTH_STATUS =
    "This build has no Bluetooth: choose MeshCore WiFi or USB";

inline constexpr std::string_view RX_CLICK = "CW-Reveal on click";
inline constexpr std::string_view RX_AFTER = "CW-Reveal after RX";
inline constexpr std::string_view RX_TEXT = "Text";
inline constexpr std::string_view RX_BOTH = "Both";
inline constexpr std::array<std::string_view, 4> RX_MODES = {RX_CLICK, RX_AFTER, RX_TEXT, RX_BOTH};

inline constexpr std::string_view KEY_VAIL = "Vail (Left Ctrl)";
inline constexpr std::string_view KEY_SPACE = "Spacebar";
inline constexpr std::string_view KEY_MOUSE = "Mouse";
inline constexpr std::string_view KEY_PADDLE_B = "Vail paddles (Iambic B)";
inline constexpr std::string_view KEY_PADDLE_A = "Vail paddles (Iambic A)";
inline constexpr std::string_view KEY_PADDLE_ULTIMATIC = "Vail paddles (Ultimatic)";
inline constexpr std::string_view KEY_PADDLE_BUG = "Vail paddles (Bug)";
inline constexpr std::array<std::string_view, 7> KEY_INPUTS = {
    KEY_VAIL, KEY_SPACE, KEY_MOUSE, KEY_PADDLE_B, KEY_PADDLE_A, KEY_PADDLE_ULTIMATIC, KEY_PADDLE_BUG};

// Receive-mode names of earlier versions, mapped to their new names on load.
inline std::string_view rx_renamed(std::string_view mode) {
    if (mode == "CW") return RX_CLICK;
    if (mode == "CW then reveal") return RX_AFTER;
    return mode;
}

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& list, std::string_view v) {
    for (auto s : list)
        if (s == v) return true;
    return false;
}

}  // namespace velkor
