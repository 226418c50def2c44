// The window's control bar: the two page buttons, the status line where casting reports (and,
// while anyone watches or sharing is paused, the viewers' count, which opens their list), and the
// size-grip picture.
#pragma once

#include <QLabel>
#include <QWidget>

#include "app/elided_label.h"
#include "app/push_button.h"

class CtrlWidget : public QWidget {
    Q_OBJECT

  public:
    explicit CtrlWidget(QWidget* parent = nullptr);

    PushButton* homeButton() const { return home_; }
    PushButton* multiCastButton() const { return multiCast_; }
    // Long texts show cut to the bar's width, whole in the tooltip.
    QLabel* statusLabel() const { return status_; }
    QPushButton* viewersButton() const { return viewers_; }
    PushButton* sizeGrip() const { return sizeGrip_; }
    void setStatusText(const QString& text) { status_->setFullText(text); }
    // "N 人正在观看" (with the pause said after it); hidden with nobody watching and no pause.
    void setViewers(size_t watching, bool paused);

    static constexpr int kHeight = 75;

  signals:
    void sigHomeInfo();
    void sigMultiCast();
    void sigViewers();

  private:
    PushButton* home_;
    PushButton* multiCast_;
    ElidedLabel* status_;
    QPushButton* viewers_;
    PushButton* sizeGrip_;
};
