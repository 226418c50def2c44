// The program's window: frameless and dark, with its own title bar and control bar, the home page
// (connection hints, the live-view QR code, cast slot 1) and the one-to-many page (cast slots 2
// to 5). It moves and resizes itself, handles the application's keys, keeps its settings and
// observes the station (the receiver service's result, the screen capture).
#pragma once

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QRect>
#include <QStringList>
#include <QTimer>
#include <QWidget>
#include <array>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "app/about_dialog.h"
#include "app/ctrl_widget.h"
#include "app/elided_label.h"
#include "app/title_widget.h"
#include "app/viewer_approval_dialog.h"
#include "app/viewer_panel.h"
#include "net/cast_slot.h"
#include "station/receiver_service.h"
#include "station/service_texts.h"
#include "station/station.h"

class MainWidget : public QWidget, public StationListener {
    Q_OBJECT

  public:
    // Listens to the station (which outlives the window; its owner stops it before the window
    // goes).
    explicit MainWidget(Station& station, QWidget* parent = nullptr);
    ~MainWidget() override;

    // The receiver service's report, on its thread: handed to the GUI thread as a queued signal.
    void onServiceReport(int status) override {
        if (status == kServiceUp) {
            emit sigStartServiceSuccess(0);
        } else {
            emit sigStartServiceFailure(status);
        }
    }
    // The network is not usable yet (service thread): shown in the status line.
    void onServiceWaiting() override { emit sigServiceWaiting(); }
    // The screen capture is off for good (capture thread): shown in the status line.
    // The console keeps the English line; the person reads why in the window's language.
    void onScreenCaptureOff(RillCaptureOff kind, const std::string& /*reason*/) override {
        emit sigScreenCaptureOff(QString::fromUtf8(captureOffText(kind)));
    }
    // Who watches (engine threads): handed to the GUI thread.
    void onViewerJoined(const RillViewer& viewer, size_t watching) override;
    void onViewerWaiting(const RillViewer& viewer) override;
    void onViewerLeft(const RillViewer& viewer, size_t watching) override;

    // Where the person's viewer actions go: the station, unless a test stands in its own.
    void setViewerControl(ViewerControl* control) { viewerControl_ = control; }
    // How long an approval dialog waits for an answer (ViewerApprovalDialog::kTimeoutMs).
    void setApprovalTimeoutMs(int ms) { approvalTimeoutMs_ = ms; }
    ViewerPanel* viewerPanel() const { return viewerPanel_; }
    // The open approval dialog of viewer uid, or null.
    ViewerApprovalDialog* approvalDialog(int32_t uid) const;
    size_t watchingCount() const { return watching_.size(); }

    // A Janus relay's state (relay thread): each relay that is not fed is said in the status line,
    // in the window's language, until it is fed again; the console keeps the server's own reason.
    void onRelayStatus(const std::string& url, bool up, const std::string& /*reason*/) override {
        emit sigRelayStatus(QString::fromStdString(url), up ? QString() : QString::fromUtf8("正在后台重试"));
    }

    // Widgets and state, for tests.
    TitleWidget* titleBar() const { return title_; }
    CtrlWidget* controlBar() const { return ctrl_; }
    About* aboutDialog() const { return about_; }
    QMenu* contextMenu() const { return menu_; }
    QLabel* serviceLabel() const { return serviceLabel_; }
    QLabel* hintLabel() const { return hintLabel_; }
    QLabel* qrLabel() const { return qrLabel_; }
    QLabel* linkLabel() const { return linkLabel_; }
    PushButton* urlCopyButton() const { return urlCopyButton_; }
    // With relays: the relay page's link under the live view's, and its copy button.
    QLabel* relayLinkLabel() const { return relayLinkLabel_; }
    PushButton* relayCopyButton() const { return relayCopyButton_; }
    QLabel* dividerLabel() const { return dividerLabel_; }
    QLineEdit* castCodeBox(int slot) const { return slots_[slot - 1].codeBox; }
    QPushButton* castButton(int slot) const { return slots_[slot - 1].button; }
    bool castSlotBusy(int slot) const { return slots_[slot - 1].busy; }
    int resizeZone() const { return resizeZone_; }
    const QStringList& fileList() const { return fileList_; }
    int fileIndex() const { return fileIndex_; }
    bool gdiMode() const { return gdiMode_; }

    static constexpr int kMinimumWidth = 900;
    static constexpr int kMinimumHeight = 600;

  signals:
    void sigStartServiceSuccess(int errcode);
    void sigStartServiceFailure(int errcode);
    void sigScreenCaptureOff(QString reason);
    void sigServiceWaiting();
    void sigRelayStatus(QString url, QString problem);
    // A cast slot's sequence ended and its result is shown (tests wait for it).
    void castSlotSettled(int slot);

  public slots:
    void slotUrlCopy();
    void slotRelayUrlCopy();
    void slotMirrorCast() { pressCastSlot(1); }
    void slotMirrorCast2() { pressCastSlot(2); }
    void slotMirrorCast3() { pressCastSlot(3); }
    void slotMirrorCast4() { pressCastSlot(4); }
    void slotMirrorCast5() { pressCastSlot(5); }
    void slotHomeInfo();
    void slotMultiCast();
    void startServiceSuccess(int errcode);
    void startServiceFailure(int errcode);
    void screenCaptureOff(const QString& reason);
    void serviceWaiting();
    void relayStatus(const QString& url, const QString& problem);
    void slotMenu();
    void slotMax();
    void slotRestoreMax();
    void slotFullScreen();
    void slotOpen();
    void Play(QString strFilePath);
    void Previous();
    void Next();
    void Stop() {}
    void slotAbout();
    // The count in the control bar was pressed: the list pops up above it.
    void slotViewers();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

  private:
    struct CastSlotRow {
        QWidget* container = nullptr;
        QLineEdit* codeBox = nullptr;
        QPushButton* button = nullptr;
        // Shared with the worker that runs a press, which may outlive the window.
        std::shared_ptr<CastSlot> slot;
        bool busy = false;
    };

    void restoreSettings();
    void buildPages();
    void buildContextMenu();
    QWidget* castRow(int number);
    void showCastRow(int number, bool visible);
    void pressCastSlot(int number);
    void applyCastOutcome(int number, const CastPressOutcome& outcome, bool wasCasting);
    void updateResizeZone(const QPoint& globalPos);
    void viewerJoined(const RillViewer& viewer);
    void viewerWaiting(const RillViewer& viewer);
    void viewerLeft(const RillViewer& viewer);
    void showViewers();
    void setSharingPaused(bool paused);
    bool handleKey(QKeyEvent* event);

    TitleWidget* title_ = nullptr;
    CtrlWidget* ctrl_ = nullptr;
    About* about_ = nullptr;
    QMenu* menu_ = nullptr;
    QLabel* serviceLabel_ = nullptr;
    QLabel* hintLabel_ = nullptr;
    QLabel* qrLabel_ = nullptr;
    QLabel* linkLabel_ = nullptr;
    QLabel* spacerLabel_ = nullptr;
    PushButton* urlCopyButton_ = nullptr;
    ElidedLabel* relayLinkLabel_ = nullptr;
    PushButton* relayCopyButton_ = nullptr;
    QString relayUrl_;  // empty without relays
    QLabel* dividerLabel_ = nullptr;
    std::array<CastSlotRow, 5> slots_;
    QRect normalGeometry_;
    bool leftPressed_ = false;
    QPoint dragOffset_;
    int resizeZone_ = 8;
    int fileIndex_ = 0;
    QStringList fileList_;
    bool gdiMode_ = true;
    // What the status line shows when nothing else is said (idleStatus()): that the start waits
    // for a usable network, that the screen capture is off, and each relay that is not fed with
    // why, in the order the relays first said so.
    QString idleStatus() const;
    bool waitingForNetwork_ = false;
    QString captureOffStatus_;
    std::vector<std::pair<QString, QString>> relayProblems_;  // url, why
    Station& station_;                                        // borrowed: outlives the window
    // Who watches, oldest first, and who waits for an answer.
    std::vector<RillViewer> watching_;
    std::map<int32_t, QPointer<ViewerApprovalDialog>> approvals_;
    bool paused_ = false;
    ViewerPanel* viewerPanel_ = nullptr;
    QTimer linkRefresh_;  // the quality lines, while the list is open
    ViewerControl* viewerControl_ = nullptr;
    int approvalTimeoutMs_ = ViewerApprovalDialog::kTimeoutMs;
};

// The process-wide window (null before it is built and after it is gone).
MainWidget* mainWindow();
