/*
 * Pure geometry, with no state of its own. resizeZoneAt places the cursor on an edge or corner of
 * the frame, cursorForZone turns that zone into a cursor shape, and resizedGeometry moves the
 * dragged edges to the cursor. All three use the zone numbers listed in the header.
 */
#include "app/window_geometry.h"

namespace {

constexpr int kBorder = 2;  // inclusive bounds: three pixels

// From below, the edge and the two pixels after it count: with left 100, x from 100 to 102.
// Otherwise the edge and the two pixels before it count: with right 499, x from 497 to 499.
bool near(int value, int edge, bool fromBelow) {
    return fromBelow ? (edge <= value && value <= edge + kBorder)
                     : (edge - kBorder <= value && value <= edge);
}

}  // namespace

int resizeZoneAt(const QRect& frame, const QPoint& cursor) {
    const int x = cursor.x(), y = cursor.y();
    const bool left = near(x, frame.left(), true), right = near(x, frame.right(), false);
    const bool top = near(y, frame.top(), true), bottom = near(y, frame.bottom(), false);
    // Corners are tested first, so a cursor near two edges counts as the corner, not as the single
    // edge tested later.
    if (left && top) return 4;
    if (right && bottom) return 6;
    if (left && bottom) return 5;
    if (right && top) return 7;
    if (left) return 2;
    if (right) return 3;
    if (top) return 0;
    if (bottom) return 1;
    return kZoneNone;
}

Qt::CursorShape cursorForZone(int zone) {
    switch (zone) {
        case 0:
        case 1:
            return Qt::SizeVerCursor;
        case 2:
        case 3:
            return Qt::SizeHorCursor;
        case 4:
        case 6:
            return Qt::SizeFDiagCursor;
        case 5:
        case 7:
            return Qt::SizeBDiagCursor;
        default:
            return Qt::ArrowCursor;
    }
}

QRect resizedGeometry(const QRect& frame, int zone, const QPoint& cursor, const QSize& minimum) {
    QRect r = frame;
    const int x = cursor.x(), y = cursor.y();
    switch (zone) {
        case 2:
            // The left edge follows the cursor only while the width left to the right edge stays
            // above the minimum. With right 799 and a minimum width of 400, x 300 gives 499 and
            // moves the edge; x 399 gives 400, and the edge stays where it was.
            if (r.right() - x > minimum.width()) r.setLeft(x);
            break;
        case 4:
            if (r.right() - x > minimum.width()) r.setLeft(x);
            if (r.bottom() - y > minimum.height()) r.setTop(y);
            break;
        case 0:
            if (r.bottom() - y > minimum.height()) r.setTop(y);
            break;
        case 5:
            // setLeft keeps the right edge fixed and setHeight keeps the top fixed, so only the
            // dragged edges move.
            r.setLeft(x);
            r.setHeight(y - r.top());
            break;
        case 7:
            r.setWidth(x - r.left());
            r.setTop(y);
            break;
        case 3:
            // The width is measured from the left edge: with left 100 and x 600 the width is 500,
            // so the right edge lands at 599, one pixel before the cursor.
            r.setWidth(x - r.left());
            break;
        case 1:
            r.setHeight(y - r.top());
            break;
        case 6:
            r.setWidth(x - r.left());
            r.setHeight(y - r.top());
            break;
        // kZoneNone, and any other number, leave the frame unchanged.
        default:
            break;
    }
    return r;
}
