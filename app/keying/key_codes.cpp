/*
 * Tells left Ctrl, right Ctrl and space from other keys. The platform name selects a window
 * system, and classify_key passes an event with a nonzero native code to that system's classifier,
 * whose answer is final even when it is Other. The logical flags decide only when both codes are
 * zero or the window system is Other.
 */
#include "app/keying/key_codes.h"

namespace velkor {

WindowSystem window_system_from_platform(std::string_view name) {
    if (name == "xcb") return WindowSystem::X11;
    // The prefix test also takes plugin names such as "wayland-egl".
    if (name.starts_with("wayland")) return WindowSystem::Wayland;
    if (name == "windows" || name == "direct2d") return WindowSystem::Windows;
    if (name == "cocoa") return WindowSystem::MacOS;
    return WindowSystem::Other;
}

namespace {

KeyKind classify_xkb(const NativeKey& k) {
    using namespace native;
    // Either code is enough, and left is tested first: scan code 37 means left Ctrl whatever the
    // keysym says.
    if (k.scan_code == XKB_CONTROL_L || k.virtual_key == XK_Control_L) return KeyKind::LeftCtrl;
    if (k.scan_code == XKB_CONTROL_R || k.virtual_key == XK_Control_R) return KeyKind::RightCtrl;
    // Here the scan code counts only without a keysym, so a space bar mapped to another keysym is
    // not taken for space.
    if (k.virtual_key == XK_space || (k.virtual_key == 0 && k.scan_code == XKB_SPACE)) return KeyKind::Space;
    return KeyKind::Other;
}

KeyKind classify_windows(const NativeKey& k) {
    using namespace native;
    if (k.virtual_key == VK_LCONTROL) return KeyKind::LeftCtrl;
    if (k.virtual_key == VK_RCONTROL) return KeyKind::RightCtrl;
    // The generic VK_CONTROL: the extended-key flag in the scan code marks the right key.
    if (k.virtual_key == VK_CONTROL || (k.virtual_key == 0 && (k.scan_code & 0xff) == WIN_SCAN_CTRL)) {
        // The 0xff mask above drops the extended flag so that both sides match: 0x11d gives right,
        // 0x1d left.
        return (k.scan_code & WIN_SCAN_EXTENDED) ? KeyKind::RightCtrl : KeyKind::LeftCtrl;
    }
    if (k.virtual_key == VK_SPACE || (k.virtual_key == 0 && k.scan_code == WIN_SCAN_SPACE))
        return KeyKind::Space;
    return KeyKind::Other;
}

KeyKind classify_mac(const NativeKey& k) {
    using namespace native;
    if (k.virtual_key == MAC_kVK_Control) return KeyKind::LeftCtrl;
    if (k.virtual_key == MAC_kVK_RightControl) return KeyKind::RightCtrl;
    if (k.virtual_key == MAC_kVK_Space) return KeyKind::Space;
    return KeyKind::Other;
}

}  // namespace

KeyKind classify_key(WindowSystem ws, const NativeKey& key) {
    const bool has_native = key.scan_code != 0 || key.virtual_key != 0;
    if (has_native) {
        switch (ws) {
            case WindowSystem::X11:
            case WindowSystem::Wayland:
                return classify_xkb(key);
            case WindowSystem::Windows:
                return classify_windows(key);
            case WindowSystem::MacOS:
                return classify_mac(key);
            case WindowSystem::Other:
                break;
        }
    }
    if (key.logical_ctrl) return KeyKind::LeftCtrl;
    if (key.logical_space) return KeyKind::Space;
    return KeyKind::Other;
}

}  // namespace velkor
