// The application-wide keyboard map: a key press (its key code and the Shift, Control and Alt
// modifiers held) to the window's action; the first matching row wins.
#pragma once

#include <Qt>

enum class KeyAction {
    None,     // no row matches: the key goes on to the widget
    Swallow,  // a row without an action: the key is consumed
    Open,     // the file dialog
    Stop,
    About,
    Close,
    Previous,
    Next,
    Escape,      // leave full screen, or minimise
    FullScreen,  // toggle full screen
};

KeyAction keyActionFor(int key, Qt::KeyboardModifiers modifiers);
