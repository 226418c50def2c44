#include "app/ctrl_widget.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/window_fonts.h"
#include "station/viewer_texts.h"

namespace {

// A pill of the window's blue: it reads as something to press, beside the plain status text.
constexpr const char* kViewersStyle =
    "QPushButton{color:white;background:rgb(47,124,246);border:none;border-radius:12px;padding:2px 14px;}"
    "QPushButton:hover{background:rgb(72,145,255);}";

}  // namespace

CtrlWidget::CtrlWidget(QWidget* parent) : QWidget(parent) {
    home_ = new PushButton(this);
    home_->setPicName(":/ctrl/home_icon");
    home_->setToolTip(QStringLiteral("主页"));
    multiCast_ = new PushButton(this);
    multiCast_->setPicName(":/ctrl/multi_cast");
    multiCast_->setToolTip(QStringLiteral("一投多"));
    status_ = new ElidedLabel(Qt::ElideRight, this);
    status_->setTextFormat(Qt::PlainText);  // it may quote addresses and names from outside
    status_->setStyleSheet("color:white;");
    status_->setFont(windowFont(16));
    status_->setAlignment(Qt::AlignCenter);
    viewers_ = new QPushButton(this);
    viewers_->setFont(windowFont(12));
    viewers_->setStyleSheet(kViewersStyle);
    viewers_->setCursor(Qt::PointingHandCursor);
    viewers_->setToolTip(QStringLiteral("查看正在观看的人"));
    viewers_->hide();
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
    auto* statusColumn = new QHBoxLayout;
    statusColumn->setSpacing(12);
    statusColumn->addWidget(status_, 1, Qt::AlignVCenter);
    statusColumn->addWidget(viewers_, 0, Qt::AlignCenter);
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
    connect(viewers_, &QPushButton::clicked, this, &CtrlWidget::sigViewers);
}

void CtrlWidget::setViewers(size_t watching, bool paused) {
    QString text = QString::fromStdString(viewerCountText(watching));
    if (paused) text = watching > 0 ? text + QStringLiteral(" · 已暂停共享") : QStringLiteral("已暂停共享");
    viewers_->setText(text);
    viewers_->setVisible(watching > 0 || paused);
}
