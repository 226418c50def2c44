#include "app/window_geometry.h"

#include <gtest/gtest.h>

namespace {

// A 900 x 600 window at (100, 100): first pixel (100, 100), last pixel (999, 699).
const QRect kFrame(100, 100, 900, 600);
const QSize kMinimum(900, 600);

struct ZoneCase {
    QPoint cursor;
    int zone;
    Qt::CursorShape shape;
};

TEST(ResizeZone, EdgesAndCornersThreePixelsWide) {
    const ZoneCase cases[] = {
        {{100, 100}, 4, Qt::SizeFDiagCursor},
        {{102, 102}, 4, Qt::SizeFDiagCursor},
        {{999, 699}, 6, Qt::SizeFDiagCursor},
        {{997, 697}, 6, Qt::SizeFDiagCursor},
        {{100, 699}, 5, Qt::SizeBDiagCursor},
        {{102, 697}, 5, Qt::SizeBDiagCursor},
        {{999, 100}, 7, Qt::SizeBDiagCursor},
        {{997, 102}, 7, Qt::SizeBDiagCursor},
        {{100, 400}, 2, Qt::SizeHorCursor},
        {{102, 400}, 2, Qt::SizeHorCursor},
        {{999, 400}, 3, Qt::SizeHorCursor},
        {{997, 400}, 3, Qt::SizeHorCursor},
        {{500, 100}, 0, Qt::SizeVerCursor},
        {{500, 102}, 0, Qt::SizeVerCursor},
        {{500, 699}, 1, Qt::SizeVerCursor},
        {{500, 697}, 1, Qt::SizeVerCursor},
        // One pixel further in, or outside the window: no zone.
        {{103, 400}, 8, Qt::ArrowCursor},
        {{996, 400}, 8, Qt::ArrowCursor},
        {{500, 103}, 8, Qt::ArrowCursor},
        {{500, 696}, 8, Qt::ArrowCursor},
        {{103, 103}, 8, Qt::ArrowCursor},
        {{99, 400}, 8, Qt::ArrowCursor},
        {{500, 700}, 8, Qt::ArrowCursor},
        {{500, 400}, 8, Qt::ArrowCursor},
    };
    for (const ZoneCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "cursor (" << c.cursor.x() << ", " << c.cursor.y() << ")");
        const int zone = resizeZoneAt(kFrame, c.cursor);
        EXPECT_EQ(zone, c.zone);
        EXPECT_EQ(cursorForZone(zone), c.shape);
    }
}

TEST(ResizedGeometry, RightBottomAndTheirCornerFollowTheCursor) {
    EXPECT_EQ(resizedGeometry(kFrame, 3, {1099, 400}, kMinimum), QRect(100, 100, 999, 600));
    EXPECT_EQ(resizedGeometry(kFrame, 1, {500, 749}, kMinimum), QRect(100, 100, 900, 649));
    EXPECT_EQ(resizedGeometry(kFrame, 6, {1099, 749}, kMinimum), QRect(100, 100, 999, 649));
    EXPECT_EQ(resizedGeometry(kFrame, kZoneNone, {1099, 749}, kMinimum), kFrame);
}

// Dragging the left edge to the right in one-pixel steps: the right edge stays where it is and the
// left edge stops once the window is down to the minimum width; going further changes nothing.
TEST(ResizedGeometry, LeftEdgeStopsAtTheMinimumWidth) {
    QRect frame(100, 100, 1000, 600);
    for (int x = 100; x <= 400; ++x) {
        frame = resizedGeometry(frame, 2, {x, 400}, kMinimum);
        ASSERT_EQ(frame.right(), 1099);
        ASSERT_GE(frame.width(), kMinimum.width());
    }
    EXPECT_LE(frame.width(), kMinimum.width() + 2);
    EXPECT_EQ(resizedGeometry(frame, 2, {700, 400}, kMinimum), frame);
    // Moving the edge outwards grows the window again.
    EXPECT_EQ(resizedGeometry(frame, 2, {50, 400}, kMinimum), QRect(QPoint(50, 100), QPoint(1099, 699)));
}

TEST(ResizedGeometry, TopEdgeAndTopLeftCornerStopAtTheMinimum) {
    const QRect tall(100, 100, 1000, 700);  // last pixel (1099, 799)
    EXPECT_EQ(resizedGeometry(tall, 0, {500, 150}, kMinimum), QRect(QPoint(100, 150), QPoint(1099, 799)));
    EXPECT_EQ(resizedGeometry(tall, 0, {500, 300}, kMinimum), tall);
    EXPECT_EQ(resizedGeometry(tall, 4, {150, 150}, kMinimum), QRect(QPoint(150, 150), QPoint(1099, 799)));
    // Past the minimum in one direction only: that edge stays, the other moves.
    EXPECT_EQ(resizedGeometry(tall, 4, {300, 150}, kMinimum), QRect(QPoint(100, 150), QPoint(1099, 799)));
    EXPECT_EQ(resizedGeometry(tall, 4, {150, 300}, kMinimum), QRect(QPoint(150, 100), QPoint(1099, 799)));
    // At the minimum size the top-left corner does not shrink the window at all.
    EXPECT_EQ(resizedGeometry(kFrame, 4, {200, 200}, kMinimum), kFrame);
}

// The bottom-left and top-right corners move their edge with the cursor without the minimum test
// (the window's own minimum size then holds the size, so the window moves instead).
TEST(ResizedGeometry, BottomLeftAndTopRightCornersSkipTheMinimumTest) {
    EXPECT_EQ(resizedGeometry(kFrame, 5, {200, 650}, kMinimum), QRect(200, 100, 800, 550));
    EXPECT_EQ(resizedGeometry(kFrame, 5, {50, 750}, kMinimum), QRect(50, 100, 950, 650));
    EXPECT_EQ(resizedGeometry(kFrame, 7, {899, 200}, kMinimum), QRect(QPoint(100, 200), QPoint(898, 699)));
    EXPECT_EQ(resizedGeometry(kFrame, 7, {1099, 50}, kMinimum), QRect(QPoint(100, 50), QPoint(1098, 699)));
}

}  // namespace
