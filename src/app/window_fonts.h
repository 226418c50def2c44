// The window's font: "微软雅黑" in bold, which Linux desktops do not have; Noto Sans CJK SC
// stands in for it, so that no Chinese text shows boxes.
#pragma once

#include <QFont>

constexpr const char* kWindowFontFamily = "微软雅黑";
constexpr const char* kWindowFontFallback = "Noto Sans CJK SC";

// Registers the fallback once (the application object must exist).
void installWindowFontFallback();
QFont windowFont(int pointSize, bool bold = true);
