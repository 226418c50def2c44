/*
 * Maps a key press to a KeyAction. It builds a QKeySequence from the key code plus the held Shift,
 * Control and Alt bits and compares it with a fixed table, row by row in order. The table is built
 * once, on the first call, as a function-local static, and rows() returns its start and length.
 */
#include "app/key_map.h"

#include <QKeySequence>

namespace {

struct KeyRow {
    QKeySequence sequence;
    KeyAction action;
};

// In order; the first match wins.
const KeyRow* rows(size_t* count) {
    // Several rows share an action (Open for F3 and Space, FullScreen for four Enter variants), so
    // an action can be removed only by dropping or changing every row that names it.
    static const KeyRow table[] = {
        {QKeySequence("F3"), KeyAction::Open},
        {QKeySequence("F4"), KeyAction::Stop},
        {QKeySequence("F1"), KeyAction::About},
        {QKeySequence("ALT+F4"), KeyAction::Close},
        {QKeySequence(Qt::Key_Space), KeyAction::Open},
        {QKeySequence(Qt::Key_PageUp), KeyAction::Previous},
        {QKeySequence(Qt::Key_PageDown), KeyAction::Next},
        {QKeySequence("Shift+>"), KeyAction::Swallow},
        {QKeySequence("Shift+<"), KeyAction::Swallow},
        {QKeySequence("Shift+?"), KeyAction::Swallow},
        {QKeySequence(Qt::Key_Escape), KeyAction::Escape},
        {QKeySequence(Qt::Key_Right), KeyAction::Swallow},
        {QKeySequence(Qt::Key_Left), KeyAction::Swallow},
        {QKeySequence(Qt::Key_Up), KeyAction::Swallow},
        {QKeySequence(Qt::Key_Down), KeyAction::Swallow},
        {QKeySequence(Qt::Key_Return), KeyAction::FullScreen},
        {QKeySequence(Qt::Key_Enter), KeyAction::FullScreen},
        {QKeySequence("Ctrl+Return"), KeyAction::FullScreen},
        {QKeySequence("Ctrl+Enter"), KeyAction::FullScreen},
    };
    *count = sizeof table / sizeof table[0];
    return table;
}

}  // namespace

KeyAction keyActionFor(int key, Qt::KeyboardModifiers modifiers) {
    // Only Shift, Control and Alt take part; the keypad flag and the others are ignored.
    const int held =
        static_cast<int>(modifiers & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier));
    // For example, Alt held with F4 gives key|AltModifier, which equals the ALT+F4 row and not the
    // F4 row. Keypad Enter arrives with the keypad flag, which the mask drops, so it matches the
    // plain Enter row.
    const QKeySequence pressed(key | held);
    size_t count = 0;
    const KeyRow* table = rows(&count);
    for (size_t i = 0; i < count; ++i) {
        if (table[i].sequence == pressed) return table[i].action;
    }
    // None tells the caller that the key was not consumed.
    return KeyAction::None;
}
