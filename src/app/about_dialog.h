// The about dialog: product name, slogan, version, the maker's lines and the casting tutorial's
// QR picture. Frameless; it moves with the left mouse button.
#pragma once

#include <QDialog>
#include <QPoint>

class About : public QDialog {
    Q_OBJECT

  public:
    explicit About(QWidget* parent = nullptr);

  protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

  private:
    bool dragging_ = false;
    QPoint dragOffset_;
};
