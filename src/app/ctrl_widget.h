// The window's control bar: the two page buttons, the status line where casting reports, and the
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
    PushButton* sizeGrip() const { return sizeGrip_; }
    void setStatusText(const QString& text) { status_->setFullText(text); }

    static constexpr int kHeight = 75;

  signals:
    void sigHomeInfo();
    void sigMultiCast();

  private:
    PushButton* home_;
    PushButton* multiCast_;
    ElidedLabel* status_;
    PushButton* sizeGrip_;
};
