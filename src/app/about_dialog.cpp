/*
 * Builds a frameless, fixed-size about dialog. A header row holds an icon, a title and an image
 * close button. Below it, a column of white and gray text labels sits beside a scaled QR picture,
 * and a text close button sits at the bottom right. Both close controls only hide the dialog.
 * Because there is no system title bar, the three mouse handlers let a left-button drag move the
 * window: press records the offset, move follows the cursor, and release ends the drag.
 */
#include "app/about_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/build_settings.h"
#include "app/push_button.h"
#include "app/window_fonts.h"

#ifndef LUMACAST_VERSION
// Used when the build supplies no version, so the version label still shows text.
#define LUMACAST_VERSION "0"
#endif

namespace {

// Giving each label the dialog as parent means Qt deletes it along with the dialog.
QLabel* whiteLabel(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet("color:white;");
    return label;
}

}  // namespace

About::About(QWidget* parent) : QDialog(parent) {
    // Removing the frame removes the system title bar and its close box, which is why the dialog
    // draws its own header and handles dragging itself.
    setWindowFlags(Qt::Dialog | Qt::FramelessWindowHint);
    setFixedSize(520, 290);
    fillBackground(this, QColor(56, 58, 72));

    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap(":/ico/player"));
    icon->setFixedSize(16, 16);
    icon->setScaledContents(true);
    auto* title = whiteLabel(this, QStringLiteral("关于Lumacast"));
    title->setFixedHeight(19);
    auto* closeImage = new PushButton(this);
    closeImage->setPicName(":/title/close");
    closeImage->setToolTip(QStringLiteral("关闭"));

    auto* name = whiteLabel(this, QStringLiteral("Lumacast"));
    name->setFont(windowFont(14));
    auto* slogan = whiteLabel(this, QStringLiteral("扫码认证 安全投屏"));
    QFont bold = slogan->font();
    bold.setBold(true);
    slogan->setFont(bold);
    // The 40-pixel bottom margin opens a gap between the slogan and the version line.
    slogan->setContentsMargins(0, 0, 0, 40);
    auto* version = whiteLabel(this, QStringLiteral("版本：v") + QStringLiteral(LUMACAST_VERSION));
    auto* maker = whiteLabel(this, QStringLiteral("Norvale Lumacast 团队"));
    auto* notice1 = new QLabel(QStringLiteral("Copyright © 2026 Norvale. 保留所有权利。"), this);
    notice1->setStyleSheet("color:gray;");
    auto* notice2 = new QLabel(QStringLiteral("本软件受著作权法保护，未经许可不得复制或分发。"), this);
    notice2->setStyleSheet("color:gray;");

    auto* qr = new QLabel(this);
    // Scaling keeps the aspect ratio and fits the picture inside 125 × 125, so a non-square source
    // comes out smaller on one side.
    qr->setPixmap(
        QPixmap(":/player/lumaqr2").scaled(125, 125, Qt::KeepAspectRatio, Qt::SmoothTransformation));

    auto* closeButton = new QPushButton(QStringLiteral("关闭"), this);
    closeButton->setFixedSize(75, 25);
    closeButton->setStyleSheet(
        "QPushButton{border:1px solid lightgray;background:rgb(230,230,230);}"
        "QPushButton:hover{border-color:green;background:transparent;}");

    auto* header = new QHBoxLayout;
    header->setContentsMargins(5, 0, 0, 0);
    header->setSpacing(5);
    header->addWidget(icon, 0, Qt::AlignVCenter);
    header->addWidget(title, 0, Qt::AlignVCenter);
    header->addStretch();
    header->addWidget(closeImage, 0, Qt::AlignTop);

    auto* text = new QVBoxLayout;
    text->setContentsMargins(0, 15, 0, 0);
    text->setSpacing(5);
    // Insertion order sets the top-to-bottom order, and the trailing stretch keeps the labels
    // packed at the top.
    for (QLabel* label : {name, slogan, version, maker, notice1, notice2}) text->addWidget(label);
    text->addStretch();
    auto* middle = new QHBoxLayout;
    middle->setContentsMargins(40, 0, 40, 0);
    middle->setSpacing(0);
    middle->addLayout(text);
    middle->addWidget(qr);

    auto* bottom = new QHBoxLayout;
    bottom->setContentsMargins(0, 0, 30, 20);
    bottom->setSpacing(0);
    bottom->addStretch();
    bottom->addWidget(closeButton);

    // Passing this makes the outer layout the dialog's layout. Its stretch pushes the header to
    // the top and the content to the bottom.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(5, 5, 5, 5);
    outer->setSpacing(0);
    outer->addLayout(header);
    outer->addStretch();
    outer->addLayout(middle);
    outer->addLayout(bottom);

    // Hiding keeps the dialog object and its widgets alive, so it can be shown again without being
    // rebuilt.
    connect(closeImage, &QPushButton::clicked, this, &QDialog::hide);
    connect(closeButton, &QPushButton::clicked, this, &QDialog::hide);
}

void About::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) dragging_ = true;
    // The offset is stored on any button press but used only while dragging. For example, a press
    // at global (500,300) with the window at (400,250) stores (100,50), and moving the cursor to
    // (600,320) places the window at (500,270).
    dragOffset_ = event->globalPos() - pos();
}

void About::mouseMoveEvent(QMouseEvent* event) {
    if (dragging_) move(event->globalPos() - dragOffset_);
}

// Releasing any button ends the drag, even one that did not start it.
void About::mouseReleaseEvent(QMouseEvent*) {
    dragging_ = false;
}
