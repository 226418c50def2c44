/*
 * Font and background helpers for the window's widgets. installWindowFontFallback maps
 * kWindowFontFamily to kWindowFontFallback, so the fonts windowFont creates still resolve on a
 * desktop that lacks the first family.
 */
#include "app/window_fonts.h"

#include <QPalette>
#include <QWidget>

void installWindowFontFallback() {
    QFont::insertSubstitution(QString::fromUtf8(kWindowFontFamily), QString::fromUtf8(kWindowFontFallback));
}

QFont windowFont(int pointSize, bool bold) {
    QFont font(QString::fromUtf8(kWindowFontFamily), pointSize);
    font.setBold(bold);
    return font;
}

// Changes the window role on a copy of the widget's palette. setAutoFillBackground makes Qt paint
// that colour behind the widget, which the palette alone would not do.
void fillBackground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, colour);
    widget->setPalette(palette);
    widget->setAutoFillBackground(true);
}
