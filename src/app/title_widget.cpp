/*
 * Builds the title bar as one horizontal row: the menu button and the title label on the left, a
 * stretch, then minimise, maximise/restore and close on the right. Each image button's click is
 * forwarded unchanged to one of the widget's signals. The restore button starts hidden, and this
 * widget never swaps maximise and restore itself.
 */
#include "app/title_widget.h"

#include <QHBoxLayout>

#include "app/window_fonts.h"

namespace {

// Each button is parented to the title bar, so Qt deletes it with the bar; the picture is a Qt
// resource path handed to PushButton.
PushButton* imageButton(QWidget* parent, const char* picture, const QString& tip) {
    auto* button = new PushButton(parent);
    button->setPicName(picture);
    button->setToolTip(tip);
    return button;
}

}  // namespace

TitleWidget::TitleWidget(QWidget* parent) : QWidget(parent) {
    menu_ = imageButton(this, ":/title/menu", QStringLiteral("菜单"));
    title_ = new QLabel(this);
    title_->setStyleSheet("color:white;");
    min_ = imageButton(this, ":/title/min", QStringLiteral("最小化"));
    max_ = imageButton(this, ":/title/max", QStringLiteral("最大化"));
    restore_ = imageButton(this, ":/title/restore", QStringLiteral("恢复尺寸"));
    close_ = imageButton(this, ":/title/close", QStringLiteral("关闭"));
    // Maximise and restore take neighbouring places in the row, and only one of them should show
    // at a time; the row starts with maximise visible.
    restore_->hide();

    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 3, 0);
    row->setSpacing(0);
    row->addWidget(menu_, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    row->addWidget(title_, 0, Qt::AlignLeft);
    row->addStretch();
    row->addWidget(min_, 0, Qt::AlignVCenter);
    row->addSpacing(5);
    row->addWidget(max_, 0, Qt::AlignVCenter);
    row->addWidget(restore_, 0, Qt::AlignTop);
    row->addSpacing(5);
    row->addWidget(close_, 0, Qt::AlignVCenter);

    // The bar stays 25 pixels high whatever height its buttons or label would ask for.
    setFixedHeight(kHeight);
    setMouseTracking(true);
    fillBackground(this, QColor(33, 34, 40));

    connect(menu_, &QPushButton::clicked, this, &TitleWidget::sigMenu);
    connect(min_, &QPushButton::clicked, this, &TitleWidget::sigMin);
    connect(max_, &QPushButton::clicked, this, &TitleWidget::sigMax);
    connect(restore_, &QPushButton::clicked, this, &TitleWidget::sigRestoreMax);
    connect(close_, &QPushButton::clicked, this, &TitleWidget::sigClose);
}
