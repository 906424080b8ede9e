// Which physical key a keyboard event came from, told apart by the window system's native codes.
//
// A Vail adapter presents the morse key as the Left Ctrl key, so Left Ctrl must be recognised as
// the left key only: Right Ctrl (and every other key) is "another key". The toolkit's logical key
// code is the same for both Ctrl keys, so the native scan code or virtual key decides.
#pragma once

#include <cstdint>
#include <string_view>

namespace velkor {

enum class WindowSystem { X11, Wayland, Windows, MacOS, Other };

// The window system behind a Qt platform plugin name ("xcb", "wayland", "windows", "cocoa"...).
WindowSystem window_system_from_platform(std::string_view platform_name);

enum class KeyKind { LeftCtrl, RightCtrl, Space, Other };

// One key event as the window system reported it.
struct NativeKey {
    std::uint32_t scan_code = 0;    // hardware scan code (X11/Wayland: XKB keycode = evdev + 8)
    std::uint32_t virtual_key = 0;  // X11/Wayland: keysym; Windows: VK_*; macOS: kVK_*
    bool logical_ctrl = false;      // the toolkit called it a Control key (either side)
    bool logical_space = false;     // the toolkit called it the space bar
};

// Native codes used below, named as the window systems name them.
namespace native {
inline constexpr std::uint32_t XKB_CONTROL_L = 37;   // evdev KEY_LEFTCTRL (29) + 8
inline constexpr std::uint32_t XKB_CONTROL_R = 105;  // evdev KEY_RIGHTCTRL (97) + 8
inline constexpr std::uint32_t XKB_SPACE = 65;       // evdev KEY_SPACE (57) + 8
inline constexpr std::uint32_t XK_Control_L = 0xffe3;
inline constexpr std::uint32_t XK_Control_R = 0xffe4;
inline constexpr std::uint32_t XK_space = 0x0020;
inline constexpr std::uint32_t VK_SPACE = 0x20;
inline constexpr std::uint32_t VK_CONTROL = 0x11;
inline constexpr std::uint32_t VK_LCONTROL = 0xa2;
inline constexpr std::uint32_t VK_RCONTROL = 0xa3;
inline constexpr std::uint32_t WIN_SCAN_CTRL = 0x1d;       // both Ctrl keys...
inline constexpr std::uint32_t WIN_SCAN_EXTENDED = 0x100;  // ...Right Ctrl carries the E0 flag
inline constexpr std::uint32_t WIN_SCAN_SPACE = 0x39;
inline constexpr std::uint32_t MAC_kVK_Control = 0x3b;
inline constexpr std::uint32_t MAC_kVK_RightControl = 0x3e;
inline constexpr std::uint32_t MAC_kVK_Space = 0x31;
}  // namespace native

// Classifies one key event. Where the window system gives no native codes at all (the "Other"
// systems, or a synthetic event without codes) a logical Ctrl counts as the left one, since the
// side cannot be told and a Vail adapter should still key.
KeyKind classify_key(WindowSystem ws, const NativeKey& key);

}  // namespace velkor
