/*
 * Checks keyActionFor against one table of key codes and modifier sets, each row carrying the
 * action it must map to. The rows cover every mapped combination and the keys next to it, so the
 * table pins down both what is bound and what must stay unbound. Each row has a label that is
 * printed when its check fails.
 */
#include "app/key_map.h"

#include <gtest/gtest.h>

namespace {

// One row of the table: name is used only as the failure message, and action is the expected
// result, KeyAction::None where the key must do nothing.
struct KeyCase {
    const char* name;
    int key;
    Qt::KeyboardModifiers modifiers;
    KeyAction action;
};

TEST(KeyMap, EveryRowAndTheKeysAroundIt) {
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    // The rows show the matching rule in pairs: Key_F4 alone gives Stop and with Alt gives Close,
    // but with Control gives None; the keypad flag and Meta are ignored, so keypad Page Down is
    // still Next.
    const KeyCase cases[] = {
        {"F3", Qt::Key_F3, none, KeyAction::Open},
        {"F4", Qt::Key_F4, none, KeyAction::Stop},
        {"F1", Qt::Key_F1, none, KeyAction::About},
        {"Alt+F4", Qt::Key_F4, Qt::AltModifier, KeyAction::Close},
        {"Space", Qt::Key_Space, none, KeyAction::Open},
        {"Page Up", Qt::Key_PageUp, none, KeyAction::Previous},
        {"Page Down", Qt::Key_PageDown, none, KeyAction::Next},
        {"Shift+>", Qt::Key_Greater, Qt::ShiftModifier, KeyAction::Swallow},
        {"Shift+<", Qt::Key_Less, Qt::ShiftModifier, KeyAction::Swallow},
        {"Shift+?", Qt::Key_Question, Qt::ShiftModifier, KeyAction::Swallow},
        {"Escape", Qt::Key_Escape, none, KeyAction::Escape},
        {"Right", Qt::Key_Right, none, KeyAction::Swallow},
        {"Left", Qt::Key_Left, none, KeyAction::Swallow},
        {"Up", Qt::Key_Up, none, KeyAction::Swallow},
        {"Down", Qt::Key_Down, none, KeyAction::Swallow},
        {"Return", Qt::Key_Return, none, KeyAction::FullScreen},
        {"Enter", Qt::Key_Enter, none, KeyAction::FullScreen},
        {"Ctrl+Return", Qt::Key_Return, Qt::ControlModifier, KeyAction::FullScreen},
        {"Ctrl+Enter", Qt::Key_Enter, Qt::ControlModifier, KeyAction::FullScreen},
        // The keypad flag, and every modifier besides Shift, Control and Alt, take no part.
        {"keypad Enter", Qt::Key_Enter, Qt::KeypadModifier, KeyAction::FullScreen},
        {"keypad Ctrl+Enter", Qt::Key_Enter, Qt::KeypadModifier | Qt::ControlModifier, KeyAction::FullScreen},
        {"keypad Up", Qt::Key_Up, Qt::KeypadModifier, KeyAction::Swallow},
        {"keypad Page Down", Qt::Key_PageDown, Qt::KeypadModifier, KeyAction::Next},
        {"Meta+F3", Qt::Key_F3, Qt::MetaModifier, KeyAction::Open},
        // A combination is matched as a whole: an extra Shift, Control or Alt is another key.
        {"Shift+F3", Qt::Key_F3, Qt::ShiftModifier, KeyAction::None},
        {"Alt+F1", Qt::Key_F1, Qt::AltModifier, KeyAction::None},
        {"Ctrl+F4", Qt::Key_F4, Qt::ControlModifier, KeyAction::None},
        {"Ctrl+Space", Qt::Key_Space, Qt::ControlModifier, KeyAction::None},
        {"Shift+Return", Qt::Key_Return, Qt::ShiftModifier, KeyAction::None},
        {"Ctrl+Shift+Return", Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier, KeyAction::None},
        {"Shift+Left", Qt::Key_Left, Qt::ShiftModifier, KeyAction::None},
        {"> without Shift", Qt::Key_Greater, none, KeyAction::None},
        {"? without Shift", Qt::Key_Question, none, KeyAction::None},
        {"Shift+A", Qt::Key_A, Qt::ShiftModifier, KeyAction::None},
        {"a", Qt::Key_A, none, KeyAction::None},
        {"1", Qt::Key_1, none, KeyAction::None},
        {"Backspace", Qt::Key_Backspace, none, KeyAction::None},
        {"Tab", Qt::Key_Tab, none, KeyAction::None},
    };
    for (const KeyCase& c : cases) {
        // EXPECT rather than ASSERT lets the loop run every row, so one run reports all mismatched
        // rows, each by name.
        EXPECT_EQ(keyActionFor(c.key, c.modifiers), c.action) << c.name;
    }
}

}  // namespace
