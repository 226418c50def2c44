// Which desktop the screen capture reads: the rill_config.ini key, then the session's word.
#include <gtest/gtest.h>

#include "engine/media/rill_desktop_source.h"

TEST(CaptureLayer, ConfiguredLayerWinsAndAutoFollowsTheSession) {
    using L = RillCaptureLayer;
    const struct {
        const char* configured;
        const char* sessionType;
        const char* waylandDisplay;
        L want;
    } cases[] = {
        {"auto", "wayland", nullptr, L::Wayland},
        {"auto", nullptr, "wayland-0", L::Wayland},
        {"auto", "x11", nullptr, L::X11},
        {"auto", "x11", "", L::X11},  // an empty WAYLAND_DISPLAY names no compositor
        {"auto", nullptr, nullptr, L::X11},
        {"auto", "tty", nullptr, L::X11},
        {"", "Wayland", nullptr, L::Wayland},          // an empty key is auto; case does not matter
        {"nonsense", "wayland", nullptr, L::Wayland},  // an unknown word is auto too
        {nullptr, nullptr, "wayland-1", L::Wayland},
        {"x11", "wayland", "wayland-0", L::X11},  // XWayland's root on purpose
        {"X11", nullptr, nullptr, L::X11},
        {"wayland", "x11", nullptr, L::Wayland},
        {"WAYLAND", nullptr, nullptr, L::Wayland},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.configured ? c.configured : "(none)") + " / " +
                     (c.sessionType ? c.sessionType : "(none)") + " / " +
                     (c.waylandDisplay ? c.waylandDisplay : "(none)"));
        EXPECT_EQ(rill_choose_capture_layer(rill_capture_layer_from_text(c.configured), c.sessionType,
                                            c.waylandDisplay),
                  c.want);
    }
}
