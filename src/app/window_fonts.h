// The window's look: its widgets' background fill, and its font, "微软雅黑" in bold, which Linux
// desktops do not have; Noto Sans CJK SC stands in for it, so that no Chinese text shows boxes.
#pragma once

#include <QColor>
#include <QFont>

class QWidget;

constexpr const char* kWindowFontFamily = "微软雅黑";
constexpr const char* kWindowFontFallback = "Noto Sans CJK SC";

// Registers the fallback once (the application object must exist).
void installWindowFontFallback();
QFont windowFont(int pointSize, bool bold = true);
// The widget's own background colour (the palette's window role), filled automatically.
void fillBackground(QWidget* widget, const QColor& colour);
