/*
 * Keeps QLabel's text whole while painting only an elided copy. paintEvent cuts text() to the
 * contents width with the stored mode. updateToolTip runs after setFullText and after each resize,
 * and fills the tooltip only when the text overflows. Calling setText directly skips that tooltip
 * update.
 */
#include "app/elided_label.h"

#include <QPainter>
#include <QStyle>
#include <algorithm>

void ElidedLabel::setFullText(const QString& text) {
    setText(text);
    updateToolTip();
}

QSize ElidedLabel::minimumSizeHint() const {
    // Any width down to a few characters: the layout narrows it instead of the window widening.
    const QSize full = QLabel::minimumSizeHint();
    return QSize(std::min(full.width(), fontMetrics().horizontalAdvance(QStringLiteral("MMMMM"))),
                 full.height());
}

void ElidedLabel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect area = contentsRect();
    const QString shown = fontMetrics().elidedText(text(), mode_, area.width());
    style()->drawItemText(&painter, area, static_cast<int>(alignment()), palette(), isEnabled(), shown,
                          foregroundRole());
}

void ElidedLabel::resizeEvent(QResizeEvent* event) {
    QLabel::resizeEvent(event);
    updateToolTip();
}

void ElidedLabel::updateToolTip() {
    // Compares the whole text's advance with the contents width. For example, a 300 px text in a
    // 200 px label gets the tooltip, and at 200 px or less the tooltip is cleared.
    const bool cut = fontMetrics().horizontalAdvance(text()) > contentsRect().width();
    setToolTip(cut ? text() : QString());
}
