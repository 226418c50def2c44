// Asks the person whether a new viewer may watch: its address and browser, "允许" / "拒绝", and
// "always allow this address" (until the program ends). Without an answer in time it closes as
// no answer. It never blocks the window: each waiting viewer has its own.
#pragma once

#include <QCheckBox>
#include <QDialog>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <functional>

#include "engine/p2p/rill_viewer_listener.h"
#include "station/viewer_control.h"

class ViewerApprovalDialog : public QDialog {
    Q_OBJECT

  public:
    static constexpr int kTimeoutMs = 30000;
    using Answered = std::function<void(const RillViewer& viewer, ViewerAnswer answer, bool always)>;

    // answered is called once, then the dialog hides and deletes itself.
    ViewerApprovalDialog(const RillViewer& viewer, int timeoutMs, Answered answered,
                         QWidget* parent = nullptr);

    int32_t uid() const { return viewer_.uid; }
    // Closes without an answer: the viewer went away by itself.
    void dismiss();

    // For tests.
    QPushButton* allowButton() const { return allow_; }
    QPushButton* refuseButton() const { return refuse_; }
    QCheckBox* alwaysBox() const { return always_; }
    QLabel* addressLabel() const { return address_; }
    QLabel* browserLabel() const { return browser_; }

  protected:
    void reject() override;  // Escape or the window's close: a refusal

  private:
    void answer(ViewerAnswer a);
    void showRemaining();

    RillViewer viewer_;
    Answered answered_;
    bool done_ = false;
    int remainingMs_;
    QTimer tick_;
    QLabel* address_;
    QLabel* browser_;
    QLabel* countdown_;
    QCheckBox* always_;
    QPushButton* allow_;
    QPushButton* refuse_;
};
