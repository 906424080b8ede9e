/*
 * Checks which key classify_key names from a window system, a native scan code, a native key code
 * and two flags, and which window system a Qt platform plugin name stands for. Each table row runs
 * as one parameterised test that compares the returned kind with the expected one. The rows share
 * no state, so their order doesn't matter.
 */
#include <gtest/gtest.h>

#include <ostream>

#include "app/keying/key_codes.h"

using namespace velkor;
namespace n = velkor::native;

namespace {

struct Case {
    const char* name;
    WindowSystem ws;
    NativeKey key;
    KeyKind want;
};

// The case's name in the test's own name, rather than its bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

class ClassifyKey : public ::testing::TestWithParam<Case> {};

TEST_P(ClassifyKey, TellsTheKeyByItsNativeCodes) {
    const Case& c = GetParam();
    EXPECT_EQ(classify_key(c.ws, c.key), c.want) << c.name;
}

// The flags after the two codes say whether the toolkit's logical key is Control, then Space. On
// Windows, VK_CONTROL names no side, so the scan code decides: 0x11d is 0x1d with the extended bit
// 0x100 set, hence right. The Mac rows leave the Control flag false because Qt by default reports
// that physical key as Meta, so the native code must suffice. With no codes at all, a logical
// Control counts as left.
const Case kCases[] = {
    {"x11 left ctrl", WindowSystem::X11, {n::XKB_CONTROL_L, n::XK_Control_L, true, false}, KeyKind::LeftCtrl},
    {"x11 right ctrl",
     WindowSystem::X11,
     {n::XKB_CONTROL_R, n::XK_Control_R, true, false},
     KeyKind::RightCtrl},
    {"x11 keysym only", WindowSystem::X11, {0, n::XK_Control_R, true, false}, KeyKind::RightCtrl},
    {"x11 letter a", WindowSystem::X11, {38, 0x61, false, false}, KeyKind::Other},
    {"x11 shift", WindowSystem::X11, {50, 0xffe1, false, false}, KeyKind::Other},
    {"x11 space", WindowSystem::X11, {n::XKB_SPACE, n::XK_space, false, true}, KeyKind::Space},
    {"wayland left ctrl",
     WindowSystem::Wayland,
     {n::XKB_CONTROL_L, n::XK_Control_L, true, false},
     KeyKind::LeftCtrl},
    {"wayland right ctrl",
     WindowSystem::Wayland,
     {n::XKB_CONTROL_R, n::XK_Control_R, true, false},
     KeyKind::RightCtrl},
    {"windows VK_LCONTROL",
     WindowSystem::Windows,
     {n::WIN_SCAN_CTRL, n::VK_LCONTROL, true, false},
     KeyKind::LeftCtrl},
    {"windows VK_RCONTROL", WindowSystem::Windows, {0x11d, n::VK_RCONTROL, true, false}, KeyKind::RightCtrl},
    {"windows VK_CONTROL plain scan",
     WindowSystem::Windows,
     {0x1d, n::VK_CONTROL, true, false},
     KeyKind::LeftCtrl},
    {"windows VK_CONTROL extended scan",
     WindowSystem::Windows,
     {0x11d, n::VK_CONTROL, true, false},
     KeyKind::RightCtrl},
    {"windows scan only, extended", WindowSystem::Windows, {0x11d, 0, true, false}, KeyKind::RightCtrl},
    {"windows space", WindowSystem::Windows, {n::WIN_SCAN_SPACE, n::VK_SPACE, false, true}, KeyKind::Space},
    {"windows letter", WindowSystem::Windows, {0x1e, 0x41, false, false}, KeyKind::Other},
    {"mac left control", WindowSystem::MacOS, {0, n::MAC_kVK_Control, false, false}, KeyKind::LeftCtrl},
    {"mac right control",
     WindowSystem::MacOS,
     {0, n::MAC_kVK_RightControl, false, false},
     KeyKind::RightCtrl},
    {"no native codes, logical ctrl", WindowSystem::Other, {0, 0, true, false}, KeyKind::LeftCtrl},
    {"no native codes, other key", WindowSystem::X11, {0, 0, false, false}, KeyKind::Other},
};

// No name generator is given, so the tests are numbered by row; a row inserted in the middle
// renumbers those after it.
INSTANTIATE_TEST_SUITE_P(Table, ClassifyKey, ::testing::ValuesIn(kCases));

TEST(WindowSystemName, PlatformPluginNames) {
    EXPECT_EQ(window_system_from_platform("xcb"), WindowSystem::X11);
    EXPECT_EQ(window_system_from_platform("wayland-egl"), WindowSystem::Wayland);
    EXPECT_EQ(window_system_from_platform("windows"), WindowSystem::Windows);
    EXPECT_EQ(window_system_from_platform("cocoa"), WindowSystem::MacOS);
    // A platform without native key conventions gives Other, which is why window tests run
    // offscreen have to name the system they imitate.
    EXPECT_EQ(window_system_from_platform("offscreen"), WindowSystem::Other);
}

}  // namespace
