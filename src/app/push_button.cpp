#include "app/push_button.h"

#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>

PushButton::PushButton(QWidget* parent) : QPushButton(parent) {}

void PushButton::setPicName(const QString& path) {
    picName_ = path;
    setFixedSize(QPixmap(path).size());
    update();
}

void PushButton::enterEvent(QEvent*) {
    look_ = kHover;
    setCursor(Qt::ArrowCursor);
    update();
}

void PushButton::leaveEvent(QEvent*) {
    look_ = kNormal;
    update();
}

void PushButton::mousePressEvent(QMouseEvent* event) {
    // Only the left button counts; the others are swallowed, not passed on.
    if (event->button() != Qt::LeftButton) return;
    pressed_ = true;
    look_ = kPressed;
    update();
}

void PushButton::mouseReleaseEvent(QMouseEvent* event) {
    if (!pressed_) return;
    // A release outside keeps the pressed picture until the cursor leaves.
    if (!rect().contains(event->pos())) return;
    pressed_ = false;
    look_ = kHover;
    update();
    emit clicked();
}

void PushButton::paintEvent(QPaintEvent*) {
    static const char* const kSuffix[] = {"", "_hover", "_pressed"};
    QPainter painter(this);
    painter.drawPixmap(rect(), QPixmap(picName_ + kSuffix[look_]));
}
