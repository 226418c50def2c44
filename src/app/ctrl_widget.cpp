#include "app/ctrl_widget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/window_fonts.h"

CtrlWidget::CtrlWidget(QWidget* parent) : QWidget(parent) {
    home_ = new PushButton(this);
    home_->setPicName(":/ctrl/home_icon");
    home_->setToolTip(QStringLiteral("主页"));
    multiCast_ = new PushButton(this);
    multiCast_->setPicName(":/ctrl/multi_cast");
    multiCast_->setToolTip(QStringLiteral("一投多"));
    status_ = new ElidedLabel(Qt::ElideRight, this);
    status_->setStyleSheet("color:white;");
    status_->setFont(windowFont(16));
    status_->setAlignment(Qt::AlignCenter);
    sizeGrip_ = new PushButton(this);
    sizeGrip_->setPicName(":/ctrl/sizebox");
    sizeGrip_->setEnabled(false);
    // Only a picture: the mouse goes through it to the window, whose bottom-right corner it covers
    // (a disabled button would still swallow the moves that show the resize cursor there).
    sizeGrip_->setAttribute(Qt::WA_TransparentForMouseEvents);

    auto* pages = new QHBoxLayout;
    pages->setContentsMargins(20, 0, 0, 0);
    pages->addWidget(home_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    pages->addWidget(multiCast_, 0, Qt::AlignLeft | Qt::AlignVCenter);
    pages->addStretch();
    auto* statusColumn = new QVBoxLayout;
    statusColumn->addWidget(status_, 0, Qt::AlignVCenter);
    auto* grip = new QHBoxLayout;
    grip->addWidget(sizeGrip_, 0, Qt::AlignRight | Qt::AlignBottom);

    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->addLayout(pages);
    row->addLayout(statusColumn);
    row->addLayout(grip);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addLayout(row);

    setFixedHeight(kHeight);
    setMouseTracking(true);
    fillBackground(this, QColor(56, 58, 72));

    connect(home_, &QPushButton::clicked, this, &CtrlWidget::sigHomeInfo);
    connect(multiCast_, &QPushButton::clicked, this, &CtrlWidget::sigMultiCast);
}
