#include "app/window_fonts.h"

void installWindowFontFallback() {
    QFont::insertSubstitution(QString::fromUtf8(kWindowFontFamily), QString::fromUtf8(kWindowFontFallback));
}

QFont windowFont(int pointSize, bool bold) {
    QFont font(QString::fromUtf8(kWindowFontFamily), pointSize);
    font.setBold(bold);
    return font;
}
