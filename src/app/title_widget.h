// The window's own title bar: menu button, an empty title, minimise, maximise/restore and close.
// It only emits signals; the main window decides what they do.
#pragma once

#include <QLabel>
#include <QWidget>

#include "app/push_button.h"

class TitleWidget : public QWidget {
    Q_OBJECT

  public:
    explicit TitleWidget(QWidget* parent = nullptr);

    PushButton* menuButton() const { return menu_; }
    PushButton* maxButton() const { return max_; }
    PushButton* restoreButton() const { return restore_; }
    PushButton* minButton() const { return min_; }
    PushButton* closeButton() const { return close_; }

    static constexpr int kHeight = 25;

  signals:
    void sigMenu();
    void sigMin();
    void sigMax();
    void sigRestoreMax();
    void sigClose();

  private:
    PushButton* menu_;
    QLabel* title_;
    PushButton* min_;
    PushButton* max_;
    PushButton* restore_;
    PushButton* close_;
};
