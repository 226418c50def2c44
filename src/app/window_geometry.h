// How the frameless window resizes itself: which edge or corner the cursor is on, and the new
// geometry while that zone is dragged.
#pragma once

#include <QPoint>
#include <QRect>
#include <QSize>
#include <Qt>

// Zones: 0 top, 1 bottom, 2 left, 3 right, 4 top-left, 5 bottom-left, 6 bottom-right,
// 7 top-right, 8 none. The border is 3 pixels wide.
constexpr int kZoneNone = 8;

// frame: the window's first and last pixel in global coordinates; cursor: global position.
int resizeZoneAt(const QRect& frame, const QPoint& cursor);
Qt::CursorShape cursorForZone(int zone);

// The geometry after dragging zone (0-7) to cursor, from the current frame. The left and top
// edges stop at the minimum size; the bottom-left and top-right corners move without that test.
QRect resizedGeometry(const QRect& frame, int zone, const QPoint& cursor, const QSize& minimum);
