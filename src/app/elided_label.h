// A one-line label whose text may be longer than the window is wide (a relay's URL, a relay's
// reason for not being fed): it shows as much as fits with an ellipsis, the whole text in its
// tooltip, and never makes the window wider. text() stays the whole text.
#pragma once

#include <QLabel>

class ElidedLabel : public QLabel {
  public:
    ElidedLabel(Qt::TextElideMode mode, QWidget* parent) : QLabel(parent), mode_(mode) {}

    // The whole text, shown elided to the label's width; the tooltip holds it when it is cut.
    void setFullText(const QString& text);
    QSize minimumSizeHint() const override;

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void updateToolTip();
    Qt::TextElideMode mode_;
};
