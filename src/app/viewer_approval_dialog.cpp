/*
 * Shows one pending viewer and reports the person's answer through the callback given at
 * construction. A timer counts remainingMs_ down; when it reaches zero the dialog answers
 * NoAnswer. The buttons answer Allow or Refuse, and Escape or closing the window goes through
 * reject() as a refusal. answer() and dismiss() both set done_, stop the timer, hide the dialog
 * and schedule its deletion, so the callback runs at most once and dismiss() never runs it.
 */
#include "app/viewer_approval_dialog.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "app/window_fonts.h"
#include "station/viewer_texts.h"

namespace {

// One step of the countdown, matching the whole seconds the label shows.
constexpr int kTickMs = 1000;

constexpr const char* kAllowStyle =
    "QPushButton{color:white;background:rgb(47,124,246);border:none;border-radius:4px;padding:5px 22px;}"
    "QPushButton:hover{background:rgb(72,145,255);}";
constexpr const char* kRefuseStyle =
    "QPushButton{color:white;background:rgb(96,99,112);border:none;border-radius:4px;padding:5px 22px;}"
    "QPushButton:hover{background:rgb(196,64,64);}";

QLabel* whiteLabel(QWidget* parent, const QString& text, int pointSize, bool bold) {
    auto* l = new QLabel(text, parent);
    l->setFont(windowFont(pointSize, bold));
    l->setStyleSheet("color:white;");
    return l;
}

}  // namespace

ViewerApprovalDialog::ViewerApprovalDialog(const RillViewer& viewer, int timeoutMs, Answered answered,
                                           QWidget* parent)
    : QDialog(parent), viewer_(viewer), answered_(std::move(answered)), remainingMs_(timeoutMs) {
    setWindowTitle(QStringLiteral("新的观看请求"));
    setWindowFlags(Qt::Dialog | Qt::WindowStaysOnTopHint);
    setModal(false);
    fillBackground(this, QColor(56, 58, 72));

    auto* question = whiteLabel(this, QStringLiteral("有人请求观看这台电脑的屏幕和声音"), 12, true);
    address_ = whiteLabel(this, QStringLiteral("地址：") + QString::fromStdString(viewer.address), 11, false);
    browser_ = whiteLabel(
        this, QStringLiteral("浏览器：") + QString::fromStdString(browserText(viewer.userAgent)), 11, false);
    countdown_ = new QLabel(this);
    countdown_->setStyleSheet("color:rgb(170,173,186);");
    always_ = new QCheckBox(QStringLiteral("始终允许此地址（直到程序退出）"), this);
    always_->setStyleSheet("QCheckBox{color:white;}");
    allow_ = new QPushButton(QStringLiteral("允许"), this);
    allow_->setStyleSheet(kAllowStyle);
    refuse_ = new QPushButton(QStringLiteral("拒绝"), this);
    refuse_->setStyleSheet(kRefuseStyle);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(refuse_);
    buttons->addWidget(allow_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 20, 24, 18);
    layout->setSpacing(8);
    layout->addWidget(question);
    layout->addWidget(address_);
    layout->addWidget(browser_);
    layout->addSpacing(4);
    layout->addWidget(always_);
    layout->addWidget(countdown_);
    layout->addSpacing(6);
    layout->addLayout(buttons);

    connect(allow_, &QPushButton::clicked, this, [this] { answer(ViewerAnswer::Allow); });
    connect(refuse_, &QPushButton::clicked, this, [this] { answer(ViewerAnswer::Refuse); });
    // The countdown, and the answer nobody gave when it runs out.
    tick_.setInterval(qMin(kTickMs, qMax(1, timeoutMs)));
    // The interval is the timeout itself when that is under a second: timeoutMs 400 gives one 400
    // ms tick that answers NoAnswer. Zero or a negative value becomes 1 ms, so the timer still
    // fires once.
    connect(&tick_, &QTimer::timeout, this, [this] {
        // Counts down by the interval, not by the time that actually passed: with 30000 and 1000,
        // the thirtieth tick brings it to 0 and answers.
        remainingMs_ -= tick_.interval();
        if (remainingMs_ <= 0)
            answer(ViewerAnswer::NoAnswer);
        else
            showRemaining();
    });
    tick_.start();
    // Fills the label at once; otherwise it would stay empty until the first tick.
    showRemaining();
}

void ViewerApprovalDialog::showRemaining() {
    // Rounds up, so 29001 ms shows 30 and 1 ms shows 1; the label never reads 0 while the dialog
    // still waits.
    const int seconds = (remainingMs_ + 999) / 1000;
    countdown_->setText(QStringLiteral("%1 秒内未答复将自动拒绝").arg(seconds));
}

void ViewerApprovalDialog::answer(ViewerAnswer a) {
    // A second click, a late tick, or a close after the answer ends here, so answered_ is called
    // only once.
    if (done_) return;
    done_ = true;
    tick_.stop();
    // always is true only for Allow with the box checked; a refusal or no answer reports false
    // even when the box is checked.
    if (answered_) answered_(viewer_, a, a == ViewerAnswer::Allow && always_->isChecked());
    // Calls the base class's reject, which hides the dialog without going back into this class's
    // override.
    QDialog::reject();  // hides
    // deleteLater rather than delete: answer() runs inside a button's click or the timer's slot,
    // both owned by this dialog.
    deleteLater();
}

void ViewerApprovalDialog::reject() {
    answer(ViewerAnswer::Refuse);
}

// Unlike answer(), this never calls answered_; setting done_ keeps a later click or tick from
// calling it.
void ViewerApprovalDialog::dismiss() {
    done_ = true;
    tick_.stop();
    QDialog::reject();
    deleteLater();
}
