/*
 * Builds the station's frameless main window and keeps it in step with the Station it registers
 * with as listener. Service results, capture loss, network waits and relay states arrive as
 * signals wired to slots here. Viewer callbacks are re-posted as queued calls, so widgets change
 * only from the event loop. The bottom status line is always rebuilt by idleStatus from three
 * pieces of shared state: the network wait flag, the capture-off reason and the per-relay
 * problems. Cast presses run on detached threads and report back through a QPointer. Because the
 * window has no frame, it moves and resizes itself from its mouse events.
 */
#include "app/main_widget.h"

#include <QApplication>
#include <QClipboard>
#include <QCloseEvent>
#include <QContextMenuEvent>
#include <QDesktopWidget>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QScreen>
#include <QSettings>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>
#include <thread>

#include "app/key_map.h"
#include "app/window_fonts.h"
#include "app/window_geometry.h"
#include "base/rill_log.h"
#include "renderer/media_renderer.h"
#include "station/service_texts.h"
#include "station/terminal_hint.h"
#include "web/live_view_page.h"

namespace {

// The window reachable through mainWindow(): set by the constructor and cleared by the destructor,
// so it is null before construction and after destruction.
MainWidget* theWindow = nullptr;

// Slot 1 starts with the idle look of every slot; slots 2 to 5 with hover and pressed swapped.
constexpr const char* kCastButtonOtherSlotsStyle =
    "QPushButton{border:1px solid lightgray;background:rgb(230,230,230);}"
    "QPushButton:hover{border-color:green;background:transparent;color:white}"
    "QPushButton:pressed{border-color:green;background:rgb(126,148,163);color:white}";

// The code boxes wear the window's dark look instead of Qt's white field: light text on a field a
// shade above the page, a blue edge while typing.
constexpr const char* kCodeBoxStyle =
    "QLineEdit{background:rgb(48,50,60);color:white;border:1px solid rgb(96,99,112);border-radius:3px;"
    "padding:1px 6px;selection-background-color:rgb(47,124,246);}"
    "QLineEdit:focus{border-color:rgb(47,124,246);}";

// restoreSettings, closeEvent and slotOpen all read and write this one store, so the keys
// "geometry", "GDI" and "path" must stay the same in each.
QSettings windowSettings() {
    return QSettings(QStringLiteral("Norvale"), QStringLiteral("Lumacast"));
}

// White text at the given point size, with mouse tracking as on the window, so that moving over
// the label without a button still produces move events.
QLabel* textLabel(QWidget* parent, int pointSize) {
    auto* label = new QLabel(parent);
    label->setFont(windowFont(pointSize));
    label->setStyleSheet("color:white;");
    label->setMouseTracking(true);
    return label;
}

// The desktop without the panels, on the default screen.
QRect availableArea() {
    // Serves both as the geometry slotMax fills and as the top limit that mouseReleaseEvent pulls
    // a dragged window back under.
    return QGuiApplication::primaryScreen()->availableGeometry();
}

}  // namespace

// Null when no window exists.
MainWidget* mainWindow() {
    return theWindow;
}

MainWidget::MainWidget(Station& station, QWidget* parent)
    : QWidget(parent), station_(station), viewerControl_(&station) {
    // Published first, so mainWindow() returns this window while its widgets are still being
    // built.
    theWindow = this;
    station.setListener(this);
    setWindowFlags(Qt::FramelessWindowHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowMaximizeButtonHint);
    setMouseTracking(true);
    setAcceptDrops(true);
    restoreSettings();
    // The restored geometry is what slotRestoreMax returns to until slotMax records a newer one.
    normalGeometry_ = geometry();
    setWindowIcon(QIcon(":/ico/player"));
    setWindowTitle(QStringLiteral("Lumacast"));

    title_ = new TitleWidget(this);
    ctrl_ = new CtrlWidget(this);
    about_ = new About(this);
    buildPages();
    buildContextMenu();

    fillBackground(this, QColor(33, 34, 40));

    // All five cast rows start hidden. startServiceSuccess shows slot 1, and the multi-cast page
    // shows slots 2 to 5.
    for (int number = 1; number <= 5; ++number) showCastRow(number, false);
    urlCopyButton_->hide();
    dividerLabel_->hide();
    relayLinkLabel_->hide();
    relayCopyButton_->hide();

    connect(this, &MainWidget::sigStartServiceSuccess, this, &MainWidget::startServiceSuccess);
    connect(this, &MainWidget::sigStartServiceFailure, this, &MainWidget::startServiceFailure);
    connect(this, &MainWidget::sigScreenCaptureOff, this, &MainWidget::screenCaptureOff);
    connect(this, &MainWidget::sigServiceWaiting, this, &MainWidget::serviceWaiting);
    connect(this, &MainWidget::sigRelayStatus, this, &MainWidget::relayStatus);
    // Stays until startServiceSuccess or startServiceFailure replaces it.
    serviceLabel_->setText(QString::fromUtf8(kServiceStartingText));
    // Slot number n lives at index n - 1. The shared_ptr lets a press's worker thread keep its
    // slot alive after the window is gone.
    for (int i = 0; i < 5; ++i) slots_[i].slot = std::make_shared<CastSlot>(i + 1);

    connect(title_, &TitleWidget::sigMenu, this, &MainWidget::slotMenu);
    connect(title_, &TitleWidget::sigMin, this, &QWidget::showMinimized);
    connect(title_, &TitleWidget::sigMax, this, &MainWidget::slotMax);
    connect(title_, &TitleWidget::sigRestoreMax, this, &MainWidget::slotRestoreMax);
    connect(title_, &TitleWidget::sigClose, this, &QWidget::close);
    connect(ctrl_, &CtrlWidget::sigHomeInfo, this, &MainWidget::slotHomeInfo);
    connect(ctrl_, &CtrlWidget::sigMultiCast, this, &MainWidget::slotMultiCast);

    viewerPanel_ = new ViewerPanel(this);
    connect(ctrl_, &CtrlWidget::sigViewers, this, &MainWidget::slotViewers);
    connect(viewerPanel_, &ViewerPanel::endViewer, this, [this](int32_t uid) {
        if (viewerControl_ != nullptr) viewerControl_->endViewer(uid);
    });
    connect(viewerPanel_, &ViewerPanel::pausedChanged, this, &MainWidget::setSharingPaused);
    // Refreshes the viewer links once a second while the panel is up. The first tick after the
    // panel is hidden stops the timer, so nothing polls while it is closed.
    linkRefresh_.setInterval(1000);
    connect(&linkRefresh_, &QTimer::timeout, this, [this] {
        if (!viewerPanel_->isVisible()) {
            linkRefresh_.stop();
        } else if (viewerControl_ != nullptr) {
            viewerPanel_->setLinks(viewerControl_->viewerLinks());
        }
    });
}

// Clears the global so mainWindow() never returns a destroyed window.
MainWidget::~MainWidget() {
    theWindow = nullptr;
}

// Only the top-left position is restored. The size always starts at the minimum, and GDI mode
// defaults to true when nothing is stored.
void MainWidget::restoreSettings() {
    QSettings settings = windowSettings();
    const QPoint topLeft = settings.value("geometry", QPoint(0, 0)).toPoint();
    setGeometry(QRect(topLeft, QSize(kMinimumWidth, kMinimumHeight)));
    gdiMode_ = settings.value("GDI", true).toBool();
    setMinimumSize(kMinimumWidth, kMinimumHeight);
}

// Creates the widgets of one row. It must run once per number before showCastRow, which
// dereferences them. Row 1 gets no vertical margins and the idle style; rows 2 to 5 get 20 px
// above and below.
QWidget* MainWidget::castRow(int number) {
    CastSlotRow& row = slots_[number - 1];
    // Each row sits in a widget of its own, so that a hidden row also hides its margins.
    row.container = new QWidget(this);
    row.container->setMouseTracking(true);
    row.codeBox = new QLineEdit(row.container);
    row.codeBox->setPlaceholderText(QStringLiteral("请输入投屏码..."));
    row.codeBox->setClearButtonEnabled(true);
    row.codeBox->setEchoMode(QLineEdit::Normal);
    row.codeBox->setStyleSheet(kCodeBoxStyle);
    // The placeholder follows the palette, not the style sheet: a muted light grey on the dark field.
    QPalette field = row.codeBox->palette();
    field.setColor(QPalette::PlaceholderText, QColor(150, 153, 166));
    row.codeBox->setPalette(field);
    row.button = new QPushButton(QString::fromUtf8(kCastButtonIdleText), row.container);
    row.button->setFixedSize(80, 24);
    row.button->setStyleSheet(number == 1 ? kCastButtonIdleStyle : kCastButtonOtherSlotsStyle);
    // The lambda captures number by value, so each button presses its own slot.
    connect(row.button, &QPushButton::clicked, this, [this, number] { pressCastSlot(number); });

    auto* layout = new QHBoxLayout(row.container);
    layout->setContentsMargins(0, number == 1 ? 0 : 20, 0, number == 1 ? 0 : 20);
    layout->addStretch();
    layout->addWidget(row.codeBox, 0, Qt::AlignRight | Qt::AlignHCenter);
    layout->addSpacing(20);
    layout->addWidget(row.button, 0, Qt::AlignLeft | Qt::AlignHCenter);
    layout->addStretch();
    return row.container;
}

// Hiding the container as well as its children also hides the row's margins, so a hidden row takes
// no height.
void MainWidget::showCastRow(int number, bool visible) {
    CastSlotRow& row = slots_[number - 1];
    row.codeBox->setVisible(visible);
    row.button->setVisible(visible);
    row.container->setVisible(visible);
}

// Must run after title_ and ctrl_ exist, because both go into the page layout. Rows 2 to 5 sit
// above the divider and row 1 below it, so the home page's single visible row stays next to the
// control bar.
void MainWidget::buildPages() {
    serviceLabel_ = textLabel(this, 14);
    serviceLabel_->setContentsMargins(0, 20, 0, 0);
    hintLabel_ = textLabel(this, 10);
    qrLabel_ = new QLabel(this);
    qrLabel_->setMouseTracking(true);
    linkLabel_ = textLabel(this, 15);
    linkLabel_->setContentsMargins(0, 20, 0, 0);
    linkLabel_->setAlignment(Qt::AlignRight | Qt::AlignHCenter);
    urlCopyButton_ = new PushButton(this);
    urlCopyButton_->setPicName(":/title/urlcopy");
    urlCopyButton_->setToolTip(QStringLiteral("复制链接"));
    connect(urlCopyButton_, &QPushButton::clicked, this, &MainWidget::slotUrlCopy);
    relayLinkLabel_ = new ElidedLabel(Qt::ElideRight, this);
    relayLinkLabel_->setFont(windowFont(15));
    relayLinkLabel_->setStyleSheet("color:white;");
    relayLinkLabel_->setMouseTracking(true);
    relayLinkLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    relayCopyButton_ = new PushButton(this);
    relayCopyButton_->setPicName(":/title/urlcopy");
    relayCopyButton_->setToolTip(QStringLiteral("复制中继链接"));
    connect(relayCopyButton_, &QPushButton::clicked, this, &MainWidget::slotRelayUrlCopy);
    dividerLabel_ = new QLabel(this);
    // Scaled to fit within 680 by 20 px, keeping its proportions.
    dividerLabel_->setPixmap(
        QPixmap(":/player/splitline").scaled(680, 20, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    dividerLabel_->setMouseTracking(true);
    spacerLabel_ = textLabel(this, 1);
    spacerLabel_->setFixedHeight(20);

    auto* linkRow = new QHBoxLayout;
    linkRow->addStretch();
    linkRow->addWidget(linkLabel_, 0, Qt::AlignRight | Qt::AlignHCenter);
    linkRow->addSpacing(5);
    linkRow->addWidget(urlCopyButton_, 0, Qt::AlignLeft | Qt::AlignHCenter);
    linkRow->addStretch();
    // The relay page's link is longer than the window is wide: it shows cut, and its button
    // copies it whole.
    auto* relayRow = new QHBoxLayout;
    relayRow->setContentsMargins(20, 4, 20, 0);
    // Stretch factor 1 gives the elided label all the spare width, so the copy button stays right
    // beside it.
    relayRow->addWidget(relayLinkLabel_, 1);
    relayRow->addSpacing(5);
    relayRow->addWidget(relayCopyButton_, 0, Qt::AlignLeft | Qt::AlignVCenter);

    auto* page = new QVBoxLayout(this);
    page->setSpacing(0);
    page->setContentsMargins(0, 0, 0, 0);
    page->addWidget(title_);
    page->addWidget(serviceLabel_, 0, Qt::AlignHCenter);
    page->addWidget(hintLabel_, 0, Qt::AlignHCenter);
    page->addWidget(qrLabel_, 0, Qt::AlignHCenter);
    page->addLayout(linkRow);
    page->addLayout(relayRow);
    for (int number = 2; number <= 5; ++number) page->addWidget(castRow(number));
    page->addWidget(dividerLabel_, 0, Qt::AlignHCenter);
    page->addWidget(castRow(1));
    page->addWidget(spacerLabel_, 0, Qt::AlignHCenter);
    page->addWidget(ctrl_);
}

void MainWidget::buildContextMenu() {
    menu_ = new QMenu(this);
    connect(menu_->addAction(QStringLiteral("关于\tF1")), &QAction::triggered, this, &MainWidget::slotAbout);
    connect(menu_->addAction(QStringLiteral("退出\tAlt+F4")), &QAction::triggered, this, &QWidget::close);
}

// ---- receiver service ------------------------------------------------------------------------

void MainWidget::startServiceSuccess(int) {
    // The code argument is ignored. This fills the home page from the station's page: the hint,
    // the QR picture and the link, and slot 1 becomes usable.
    const ServiceSuccessView view = prepareStartServiceSuccess(station_.page());
    printLiveViewHint(view);
    urlCopyButton_->show();
    dividerLabel_->show();
    showCastRow(1, true);
    ctrl_->homeButton()->setPicName(":/ctrl/home_icon_sel");
    serviceLabel_->setText(QString::fromStdString(view.hint));
    hintLabel_->setText(QString::fromUtf8(kScanBelowText));
    const QPixmap qr(QString::fromStdString(view.qrPath));
    // A QR path that does not load gives a null pixmap, and the label is cleared rather than
    // scaled. Otherwise the picture fits within 250 by 250 px.
    qrLabel_->setPixmap(qr.isNull() ? QPixmap()
                                    : qr.scaled(250, 250, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    // With Janus relays, their page under the live view's: for audiences beyond this PC.
    const std::string relayUrl = station_.relayViewUrl();
    printRelayViewHint(relayUrl);
    relayUrl_ = QString::fromStdString(relayUrl);
    relayLinkLabel_->setFullText(QString::fromUtf8("中继观看 ") + relayUrl_);
    // The label text is set even when the URL is empty. Only visibility hides the relay row, and
    // slotHomeInfo applies the same test.
    relayLinkLabel_->setVisible(!relayUrl_.isEmpty());
    relayCopyButton_->setVisible(!relayUrl_.isEmpty());
    linkLabel_->setText(QString::fromStdString(view.link));
    linkLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    spacerLabel_->setText("\t");
    // Success ends any network wait, so the rebuilt status line drops that part.
    waitingForNetwork_ = false;
    ctrl_->setStatusText(idleStatus());
}

// Keeps one entry per relay URL, in first-report order. An empty problem removes the URL's entry,
// a known URL's text is replaced, and a new URL is appended. For example, reports (A,"x"),
// (B,"y"), (A,"") leave only B.
void MainWidget::relayStatus(const QString& url, const QString& problem) {
    auto known = std::find_if(relayProblems_.begin(), relayProblems_.end(),
                              [&](const std::pair<QString, QString>& p) { return p.first == url; });
    if (problem.isEmpty()) {
        if (known != relayProblems_.end()) relayProblems_.erase(known);
    } else if (known != relayProblems_.end()) {
        known->second = problem;
    } else {
        relayProblems_.emplace_back(url, problem);
    }
    ctrl_->setStatusText(idleStatus());
}

QString MainWidget::idleStatus() const {
    QStringList parts;
    if (waitingForNetwork_) parts << QString::fromUtf8(kServiceWaitingText);
    if (!captureOffStatus_.isEmpty()) parts << captureOffStatus_;
    for (const auto& [url, why] : relayProblems_)
        parts << QString::fromUtf8("中继 ") + url + QString::fromUtf8(" 未连接：") + why;
    // Parts are joined with a full-width space. With no wait, no capture loss and no relay
    // problem, the result is empty and the status line is cleared.
    return parts.join(QStringLiteral("　"));
}

void MainWidget::serviceWaiting() {
    waitingForNetwork_ = true;
    ctrl_->setStatusText(idleStatus());
}

// Changes only the service label and hint. The status line, the cast rows and the copy buttons
// keep their state.
void MainWidget::startServiceFailure(int errcode) {
    rill_log_text(RILL_LOG_TRACE, "startServiceFailure errcode = %d.\n", errcode);
    printServiceFailure(errcode);
    serviceLabel_->setText(QString::fromUtf8(kServiceFailedText));
    hintLabel_->setText(QString::fromStdString(startServiceFailureText(errcode)));
}

// ---- pages and the copy button ---------------------------------------------------------------

void MainWidget::screenCaptureOff(const QString& reason) {
    // Kept until another report replaces it; nothing here clears it, so every later idleStatus
    // repeats it.
    captureOffStatus_ =
        QString::fromUtf8("屏幕画面无法共享，观看端只有声音（") + reason + QString::fromUtf8("）");
    ctrl_->setStatusText(idleStatus());
}

// Both page slots rebuild the status line from idleStatus, which drops any cast result shown
// there.
void MainWidget::slotHomeInfo() {
    ctrl_->setStatusText(idleStatus());
    ctrl_->homeButton()->setPicName(":/ctrl/home_icon_sel");
    ctrl_->multiCastButton()->setPicName(":/ctrl/multi_cast");
    for (int number = 2; number <= 5; ++number) showCastRow(number, false);
    hintLabel_->show();
    qrLabel_->show();
    linkLabel_->show();
    urlCopyButton_->show();
    relayLinkLabel_->setVisible(!relayUrl_.isEmpty());
    relayCopyButton_->setVisible(!relayUrl_.isEmpty());
}

void MainWidget::slotMultiCast() {
    ctrl_->setStatusText(idleStatus());
    ctrl_->homeButton()->setPicName(":/ctrl/home_icon");
    ctrl_->multiCastButton()->setPicName(":/ctrl/multi_cast_sel");
    hintLabel_->hide();
    qrLabel_->hide();
    linkLabel_->hide();
    urlCopyButton_->hide();
    relayLinkLabel_->hide();
    relayCopyButton_->hide();
    for (int number = 2; number <= 5; ++number) showCastRow(number, true);
}

// ---- who watches ------------------------------------------------------------------------------

void MainWidget::onViewerJoined(const RillViewer& viewer, size_t /*watching*/) {
    // The viewer is copied into the lambda, so the caller's reference need not outlive this call.
    // The count argument is unused because the window counts its own watching_ list. With this as
    // context, a call still queued when the window is destroyed is dropped.
    QMetaObject::invokeMethod(
        this, [this, viewer] { viewerJoined(viewer); }, Qt::QueuedConnection);
}

void MainWidget::onViewerWaiting(const RillViewer& viewer) {
    QMetaObject::invokeMethod(
        this, [this, viewer] { viewerWaiting(viewer); }, Qt::QueuedConnection);
}

void MainWidget::onViewerLeft(const RillViewer& viewer, size_t /*watching*/) {
    QMetaObject::invokeMethod(
        this, [this, viewer] { viewerLeft(viewer); }, Qt::QueuedConnection);
}

void MainWidget::viewerJoined(const RillViewer& viewer) {
    // No check for a uid already in the list. viewerLeft removes every entry with the uid, so a
    // repeated join adds an entry that the next leave also removes.
    watching_.push_back(viewer);
    showViewers();
}

void MainWidget::viewerWaiting(const RillViewer& viewer) {
    // The answer callback first removes the pending entry and then passes the uid, address, answer
    // and "always" flag on. A later viewerLeft for that uid therefore finds nothing to dismiss.
    auto* dialog = new ViewerApprovalDialog(
        viewer, approvalTimeoutMs_,
        [this](const RillViewer& v, ViewerAnswer answer, bool always) {
            approvals_.erase(v.uid);
            if (viewerControl_ != nullptr) viewerControl_->answerViewer(v.uid, v.address, answer, always);
        },
        this);
    // Keyed by uid. A second wait for the same uid replaces the stored entry without closing the
    // first dialog.
    approvals_[viewer.uid] = dialog;
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
}

void MainWidget::viewerLeft(const RillViewer& viewer) {
    auto waiting = approvals_.find(viewer.uid);
    if (waiting != approvals_.end()) {
        // Gone before anyone answered: nothing to ask any more.
        if (waiting->second) waiting->second->dismiss();
        approvals_.erase(waiting);
    }
    watching_.erase(std::remove_if(watching_.begin(), watching_.end(),
                                   [&](const RillViewer& v) { return v.uid == viewer.uid; }),
                    watching_.end());
    showViewers();
}

// Pushes the count and pause flag to the bar, and the list and pause to the panel. Links are
// fetched only while the panel is visible.
void MainWidget::showViewers() {
    ctrl_->setViewers(watching_.size(), paused_);
    viewerPanel_->setViewers(watching_);
    viewerPanel_->setPaused(paused_);
    if (viewerControl_ != nullptr && viewerPanel_->isVisible())
        viewerPanel_->setLinks(viewerControl_->viewerLinks());
    // With nobody left and no pause to undo, the list has nothing to offer.
    if (watching_.empty() && !paused_) viewerPanel_->hide();
}

// Links are set at once after the panel pops up, rather than waiting for the timer's first second.
void MainWidget::slotViewers() {
    showViewers();
    viewerPanel_->popUpAbove(ctrl_->viewersButton());
    if (viewerControl_ != nullptr) viewerPanel_->setLinks(viewerControl_->viewerLinks());
    linkRefresh_.start();
}

// The panel that reported the change is left alone; only the station and the bar's button are
// updated.
void MainWidget::setSharingPaused(bool paused) {
    paused_ = paused;
    if (viewerControl_ != nullptr) viewerControl_->setSharingPaused(paused);
    ctrl_->setViewers(watching_.size(), paused_);
}

// Null when no approval is pending for the uid.
ViewerApprovalDialog* MainWidget::approvalDialog(int32_t uid) const {
    auto it = approvals_.find(uid);
    return it == approvals_.end() ? nullptr : it->second.data();
}

void MainWidget::slotRelayUrlCopy() {
    QApplication::clipboard()->setText(relayUrl_);
}

void MainWidget::slotUrlCopy() {
    // Zero-filled, so a page that writes nothing copies as an empty string.
    char url[kLiveViewUrlSize] = {};
    station_.page().getWebrtcPresentationUrl(url, sizeof url);
    QApplication::clipboard()->setText(QString::fromUtf8(url));
}

// ---- cast slots ------------------------------------------------------------------------------

void MainWidget::pressCastSlot(int number) {
    CastSlotRow& row = slots_[number - 1];
    // A slot whose sequence runs ignores further presses until it ends.
    if (row.busy) return;
    // busy is cleared only in applyCastOutcome, so a press whose result never comes back leaves
    // the row ignoring presses.
    row.busy = true;
    ctrl_->setStatusText(idleStatus());
    // The lookup and the SOAP exchanges can wait seconds: they run off the GUI thread, and the
    // result comes back to it. The worker shares the slot, which may outlive the window.
    std::shared_ptr<CastSlot> slot = row.slot;
    // Copied out of the line edit on the GUI thread, because the worker must not touch widgets.
    const std::string code = row.codeBox->text().toUtf8().toStdString();
    // Read before the press, so applyCastOutcome can tell whether the press started or stopped
    // casting.
    const bool wasCasting = slot->casting();
    QPointer<MainWidget> window(this);
    std::thread([slot, code, window, number, wasCasting] {
        const CastPressOutcome outcome = slot->press(code.c_str());
        // Posted to qApp rather than to the window, so the call still runs if the window is gone;
        // the QPointer test then skips it.
        QMetaObject::invokeMethod(
            qApp,
            [window, number, outcome, wasCasting] {
                if (window) window->applyCastOutcome(number, outcome, wasCasting);
            },
            Qt::QueuedConnection);
    }).detach();
}

// Slot number is 1 to 5. An empty statusText leaves the status line as it is.
void MainWidget::applyCastOutcome(int number, const CastPressOutcome& outcome, bool wasCasting) {
    CastSlotRow& row = slots_[number - 1];
    row.busy = false;
    if (!outcome.statusText.empty()) ctrl_->setStatusText(QString::fromStdString(outcome.statusText));
    // A failed start leaves the button as it was; a start or a stop switches its look.
    if (outcome.casting != wasCasting) {
        // For example, wasCasting false with outcome.casting true switches to the casting style
        // and text. A false-to-false result (a failed start) never reaches here.
        row.button->setStyleSheet(outcome.casting ? kCastButtonCastingStyle : kCastButtonIdleStyle);
        row.button->setText(
            QString::fromUtf8(outcome.casting ? kCastButtonCastingText : kCastButtonIdleText));
    }
    // Emitted for every outcome, whether it changed the button or not.
    emit castSlotSettled(number);
}

// ---- window states ---------------------------------------------------------------------------

void MainWidget::slotMenu() {
    // Opens at the title bar's left edge, just below it.
    menu_->popup(title_->mapToGlobal(QPoint(0, 0)) + QPoint(0, TitleWidget::kHeight));
}

void MainWidget::slotAbout() {
    // Modal, so eventFilter passes no keys to the map while it is open.
    about_->exec();
}

// Fills the available area with setGeometry instead of changing the window state. The normal
// geometry is recorded only outside full screen, so maximising from full screen keeps the earlier
// one.
void MainWidget::slotMax() {
    title_->maxButton()->hide();
    title_->restoreButton()->show();
    if (!isFullScreen()) normalGeometry_ = geometry();
    setGeometry(availableArea());
    // Both bars are shown again, because full-screen mouse moves may have hidden them.
    title_->show();
    ctrl_->show();
}

void MainWidget::slotRestoreMax() {
    title_->restoreButton()->hide();
    title_->maxButton()->show();
    setGeometry(normalGeometry_);
    title_->show();
    ctrl_->show();
}

void MainWidget::slotFullScreen() {
    if (isFullScreen()) {
        showNormal();
    } else {
        showFullScreen();
    }
}

// ---- files -----------------------------------------------------------------------------------

void MainWidget::slotOpen() {
    // The dialog opens in the folder remembered from the last accepted choice.
    QSettings settings = windowSettings();
    QFileDialog dialog(this, QStringLiteral("请选择要播放的文件"), settings.value("path").toString(),
                       QStringLiteral("音视频文件(*.*)"));
    dialog.setFileMode(QFileDialog::ExistingFiles);
    if (dialog.exec() != QDialog::Accepted) return;
    const QStringList chosen = dialog.selectedFiles();
    if (chosen.isEmpty()) return;
    const int before = fileList_.size();
    fileList_.append(chosen);
    settings.setValue("path", QFileInfo(chosen.first()).absolutePath());
    // Points at the first newly added file. For example, with 3 files listed and 2 chosen, the
    // index becomes 3.
    fileIndex_ = before;
    Play(fileList_.at(fileIndex_));
}

void MainWidget::Play(QString strFilePath) {
    // No media is played by the window; a file that exists only takes it out of full screen.
    if (QFileInfo(strFilePath).isFile() && isFullScreen()) showNormal();
}

void MainWidget::Previous() {
    if (fileList_.isEmpty()) return;
    // At the first file the index stays 0, and that file is passed to Play again.
    if (fileIndex_ > 0) --fileIndex_;
    Play(fileList_.at(fileIndex_));
}

void MainWidget::Next() {
    QThread::msleep(200);
    if (fileList_.isEmpty()) return;
    // At the last file the index stays put, and that file is passed to Play again.
    if (fileIndex_ < fileList_.size() - 1) ++fileIndex_;
    Play(fileList_.at(fileIndex_));
}

// ---- mouse -----------------------------------------------------------------------------------

void MainWidget::updateResizeZone(const QPoint& globalPos) {
    // The frame is in global coordinates, matching the event's global position.
    const QRect frame(mapToGlobal(QPoint(0, 0)), size());
    resizeZone_ = resizeZoneAt(frame, globalPos);
    setCursor(cursorForZone(resizeZone_));
}

void MainWidget::mousePressEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(event);
        return;
    }
    leftPressed_ = true;
    // The drag offset is taken only outside a resize zone. Inside one, the zone found before the
    // press decides the resize.
    if (resizeZone_ == kZoneNone) dragOffset_ = event->globalPos() - frameGeometry().topLeft();
}

void MainWidget::mouseMoveEvent(QMouseEvent* event) {
    const QPoint global = event->globalPos();
    if (isFullScreen()) {
        // Bars appear only near the edges. For example, with a 75 px control bar on a 1080 px
        // primary screen, the bar shows from y = 1005 down.
        const bool top = global.y() <= title_->height();
        title_->setVisible(top);
        if (top) title_->raise();
        const bool bottom =
            global.y() + ctrl_->height() >= QGuiApplication::primaryScreen()->geometry().height();
        ctrl_->setVisible(bottom);
        if (bottom) ctrl_->raise();
    } else if (!leftPressed_) {
        // The zone is updated only while no button is held, so a drag keeps the zone it started
        // in.
        updateResizeZone(global);
    } else if (resizeZone_ == kZoneNone) {
        move(global - dragOffset_);
        event->accept();
    } else {
        const QRect frame(mapToGlobal(QPoint(0, 0)), size());
        // resizedGeometry receives minimumSize(), the floor the window cannot shrink below.
        setGeometry(resizedGeometry(frame, resizeZone_, global, minimumSize()));
    }
    QWidget::mouseMoveEvent(event);
}

void MainWidget::mouseReleaseEvent(QMouseEvent* event) {
    // Other buttons leave leftPressed_ and the zone unchanged.
    if (event->button() != Qt::LeftButton) return;
    leftPressed_ = false;
    if (resizeZone_ != kZoneNone) setCursor(Qt::ArrowCursor);
    const int top = availableArea().top();
    // Pulls a window dragged above the available area back down, keeping its left and size, so the
    // title bar stays reachable.
    if (geometry().top() < top) setGeometry(QRect(QPoint(geometry().left(), top), size()));
}

void MainWidget::mouseDoubleClickEvent(QMouseEvent* event) {
    // On the title bar, the visible button picks the step: max shown means maximise, restore shown
    // means restore. Anywhere else a double click opens the file dialog.
    if (title_->geometry().contains(event->pos())) {
        if (title_->maxButton()->isVisible()) {
            slotMax();
        } else {
            slotRestoreMax();
        }
    } else {
        slotOpen();
    }
}

void MainWidget::contextMenuEvent(QContextMenuEvent* event) {
    // No menu over the bars' buttons. The size grip lets the mouse through (so that the corner
    // resizes), so it is not found as a child under the pointer: its area is looked at instead.
    const QWidget* grip = ctrl_->sizeGrip();
    if (grip->isVisible() && QRect(grip->mapTo(this, QPoint(0, 0)), grip->size()).contains(event->pos()))
        return;
    for (QWidget* bar : {static_cast<QWidget*>(title_), static_cast<QWidget*>(ctrl_)}) {
        QWidget* child = bar->childAt(bar->mapFrom(this, event->pos()));
        // Compares exact class names, so a subclass of either class does not block the menu.
        if (child != nullptr && (qstrcmp(child->metaObject()->className(), "PushButton") == 0 ||
                                 qstrcmp(child->metaObject()->className(), "QSlider") == 0)) {
            return;
        }
    }
    menu_->popup(QCursor::pos());
}

// ---- drops -----------------------------------------------------------------------------------

void MainWidget::dragEnterEvent(QDragEnterEvent* event) {
    // Drops are accepted only when they carry URLs.
    if (event->mimeData()->hasFormat("text/uri-list")) event->acceptProposedAction();
}

void MainWidget::dropEvent(QDropEvent* event) {
    const QList<QUrl> urls = event->mimeData()->urls();
    if (urls.isEmpty()) return;
    // Only the first URL is used. A non-local URL gives an empty path and is ignored.
    const QString path = urls.first().toLocalFile();
    if (!path.isEmpty()) Play(path);
}

// ---- keys and settings -----------------------------------------------------------------------

bool MainWidget::handleKey(QKeyEvent* event) {
    // True means the key is consumed. Stop is consumed like Swallow, with no other action.
    switch (keyActionFor(event->key(), event->modifiers())) {
        case KeyAction::None:
            return false;
        case KeyAction::Swallow:
        case KeyAction::Stop:
            return true;
        case KeyAction::Open:
            slotOpen();
            return true;
        case KeyAction::About:
            slotAbout();
            return true;
        case KeyAction::Close:
            close();
            return true;
        case KeyAction::Previous:
            Previous();
            return true;
        case KeyAction::Next:
            Next();
            return true;
        case KeyAction::Escape:
            if (isFullScreen()) {
                slotFullScreen();
            } else {
                showMinimized();
            }
            return true;
        case KeyAction::FullScreen:
            slotFullScreen();
            return true;
    }
    return false;
}

bool MainWidget::eventFilter(QObject* watched, QEvent* event) {
    // Keys reach the map before any widget sees them, but not while a dialog of its own is up
    // (the file dialog's name box takes spaces; F1 on the about dialog would open it again).
    if (event->type() == QEvent::KeyPress && QApplication::activeModalWidget() == nullptr) {
        // Only a key the map claims is stopped here; all others continue to their widget.
        if (handleKey(static_cast<QKeyEvent*>(event))) return true;
    }
    return QWidget::eventFilter(watched, event);
}

void MainWidget::closeEvent(QCloseEvent* event) {
    QSettings settings = windowSettings();
    // The title bar is at the page's top-left with no margin, and restoreSettings reads this point
    // back as the window's top-left.
    settings.setValue("geometry", title_->mapToGlobal(QPoint(0, 0)));
    settings.setValue("GDI", gdiMode_);
    settings.sync();
    QWidget::closeEvent(event);
}
