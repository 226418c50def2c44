// Image button of the window's chrome: three pictures for its normal, hover and pressed looks
// (the path, path + "_hover", path + "_pressed"), drawn stretched over the button, whose fixed
// size is the normal picture's.
#pragma once

#include <QPushButton>
#include <QString>

class PushButton : public QPushButton {
    Q_OBJECT

  public:
    explicit PushButton(QWidget* parent = nullptr);

    void setPicName(const QString& path);
    const QString& picName() const { return picName_; }
    int look() const { return look_; }

    static constexpr int kNormal = 0;
    static constexpr int kHover = 1;
    static constexpr int kPressed = 2;

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void enterEvent(QEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

  private:
    QString picName_;
    int look_ = kNormal;
    bool pressed_ = false;
};
