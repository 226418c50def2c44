/*
 * A pop-up frame that lists viewers, one row per uid. setViewers rebuilds every row from scratch,
 * while setLinks only fills in the quality line of rows that already exist. Rows are looked up by
 * uid in rows_ for the end buttons, the links and the test accessors, so a link whose uid has no
 * row is dropped. The pause switch reports the person's toggles through pausedChanged, while
 * setPaused sets it without a signal. As a Qt::Popup, the frame closes when a click lands outside
 * it.
 */
#include "app/viewer_panel.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QSignalBlocker>

#include "app/window_fonts.h"
#include "station/viewer_texts.h"

namespace {

// Only the width is fixed; the height follows the rows through adjustSize.
constexpr int kWidth = 420;

constexpr const char* kEndStyle =
    "QPushButton{color:white;background:rgb(196,64,64);border:none;border-radius:4px;padding:3px 12px;}"
    "QPushButton:hover{background:rgb(220,84,84);}";
// A switch-like check box: a rounded track that turns blue when on.
constexpr const char* kSwitchStyle =
    "QCheckBox{color:white;spacing:10px;}"
    "QCheckBox::indicator{width:34px;height:18px;border-radius:9px;background:rgb(96,99,112);}"
    "QCheckBox::indicator:checked{background:rgb(47,124,246);}";

// colour goes into the style sheet as given, so any style-sheet colour text works, such as
// "rgb(170,173,186)".
QLabel* label(QWidget* parent, int pointSize, bool bold, const char* colour = "white") {
    auto* l = new QLabel(parent);
    l->setFont(windowFont(pointSize, bold));
    l->setStyleSheet(QStringLiteral("color:%1;").arg(QString::fromLatin1(colour)));
    return l;
}

}  // namespace

// Rung 0 at 2400000 bps gives "第 1 档 · 2.4 Mbit/s": the rung is shown counting from one, and bits
// per second are divided by 1e6 and shown with one decimal. A bitrate of zero or less means there
// is no estimate yet, and the line is empty.
QString viewerLinkText(const RillViewerLink& link) {
    if (link.bitrateBps <= 0) return QString();
    return QStringLiteral("第 %1 档 · %2 Mbit/s")
        .arg(link.rung + 1)
        .arg(static_cast<double>(link.bitrateBps) / 1e6, 0, 'f', 1);
}

// Starts empty through setViewers({}), so the title reads "正在观看（0）" and the empty label shows.
ViewerPanel::ViewerPanel(QWidget* parent) : QFrame(parent, Qt::Popup) {
    setObjectName("viewerPanel");
    setStyleSheet(
        "#viewerPanel{background:rgb(44,46,56);border:1px solid rgb(96,99,112);border-radius:6px;}");
    setFixedWidth(kWidth);

    title_ = label(this, 13, true);
    pause_ = new QCheckBox(QStringLiteral("暂停共享"), this);
    pause_->setFont(windowFont(11, false));
    pause_->setStyleSheet(kSwitchStyle);
    pause_->setCursor(Qt::PointingHandCursor);
    pause_->setToolTip(QStringLiteral("所有观看者暂时只看到黑屏、听不到声音"));
    empty_ = label(this, 11, false, "rgb(170,173,186)");
    empty_->setText(QStringLiteral("暂时无人观看"));

    auto* head = new QHBoxLayout;
    head->addWidget(title_);
    head->addStretch();
    head->addWidget(pause_);
    list_ = new QVBoxLayout;
    list_->setSpacing(8);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 12, 16, 14);
    outer->setSpacing(10);
    outer->addLayout(head);
    outer->addWidget(empty_);
    outer->addLayout(list_);

    // Only the person's toggles reach the signal, because setPaused blocks it.
    connect(pause_, &QCheckBox::toggled, this, &ViewerPanel::pausedChanged);
    setViewers({});
}

// Every row is rebuilt even when the list has not changed, so link texts set earlier are blank
// until the next setLinks.
void ViewerPanel::setViewers(const std::vector<RillViewer>& viewers) {
    // Later, not now: the change may come from inside one of these rows' clicks.
    for (auto& [uid, row] : rows_) {
        // Hidden at once because deleteLater destroys the widget only after control returns to the
        // event loop.
        list_->removeWidget(row.widget);
        row.widget->hide();
        row.widget->deleteLater();
    }
    rows_.clear();
    for (const RillViewer& v : viewers) {
        Row row;
        row.widget = new QWidget(this);
        auto* address = label(row.widget, 11, true);
        address->setText(QString::fromStdString(v.address));
        row.detail = label(row.widget, 9, false, "rgb(170,173,186)");
        // sinceMs counts milliseconds since the epoch and is shown as local hours and minutes, as
        // in "Firefox · 14:05 起".
        const QString since = QDateTime::fromMSecsSinceEpoch(v.sinceMs).toString(QStringLiteral("HH:mm"));
        row.detail->setText(QString::fromStdString(browserText(v.userAgent)) + QStringLiteral(" · ") + since +
                            QStringLiteral(" 起"));
        row.link = label(row.widget, 9, false, "rgb(170,173,186)");
        row.end = new QPushButton(QStringLiteral("结束"), row.widget);
        row.end->setFont(windowFont(10));
        row.end->setStyleSheet(kEndStyle);
        row.end->setCursor(Qt::PointingHandCursor);
        row.end->setToolTip(QStringLiteral("结束此观看者的观看"));
        // Copies the uid so the lambda keeps the value, not a reference into viewers, which may be
        // gone when the button is clicked.
        const int32_t uid = v.uid;
        // The button only emits endViewer; the row stays until the next setViewers.
        connect(row.end, &QPushButton::clicked, this, [this, uid] { emit endViewer(uid); });

        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(address);
        texts->addWidget(row.detail);
        texts->addWidget(row.link);
        auto* line = new QHBoxLayout(row.widget);
        line->setContentsMargins(0, 0, 0, 0);
        line->addLayout(texts, 1);
        line->addWidget(row.end, 0, Qt::AlignVCenter);
        list_->addWidget(row.widget);
        rows_[uid] = row;
    }
    // The count is the number of entries passed in, and the empty label shows only when there are
    // none.
    title_->setText(QStringLiteral("正在观看（%1）").arg(viewers.size()));
    empty_->setVisible(viewers.empty());
    // Resizes the frame's height to fit the new number of rows.
    adjustSize();
}

void ViewerPanel::setLinks(const std::vector<RillViewerLink>& links) {
    for (const RillViewerLink& link : links) {
        auto it = rows_.find(link.uid);
        if (it != rows_.end()) it->second.link->setText(viewerLinkText(link));
    }
}

void ViewerPanel::setPaused(bool paused) {
    // Blocks pausedChanged while the box changes, so a state the owner set is not sent back to it
    // as if the person had switched it.
    const QSignalBlocker quiet(pause_);  // said by the owner, not the person
    pause_->setChecked(paused);
}

void ViewerPanel::popUpAbove(QWidget* anchor) {
    adjustSize();
    // The midpoint of anchor's top edge, in global coordinates.
    const QPoint top = anchor->mapToGlobal(QPoint(anchor->width() / 2, 0));
    QRect area = anchor->window()->frameGeometry();
    int x = top.x() - width() / 2;
    // Keeps the panel inside the window's frame horizontally. qMax stops the upper bound from
    // falling below the left edge: a window 300 pixels wide with its left at 0 gives 299 - 420 <
    // 0, so the bound becomes 0 and the panel starts at the window's left.
    x = qBound(area.left(), x, qMax(area.left(), area.right() - width()));
    // Six pixels above the anchor, but never above the window's top.
    move(x, qMax(area.top(), top.y() - height() - 6));
    show();
    raise();
}

// nullptr when the uid has no row.
QPushButton* ViewerPanel::endButton(int32_t uid) const {
    auto it = rows_.find(uid);
    return it == rows_.end() ? nullptr : it->second.end;
}

QString ViewerPanel::rowText(int32_t uid) const {
    auto it = rows_.find(uid);
    if (it == rows_.end()) return QString();
    QStringList parts;
    // Joins the texts of every label in the row, in findChildren order, with " | ": the address,
    // detail and link lines.
    for (QLabel* l : it->second.widget->findChildren<QLabel*>()) parts << l->text();
    return parts.join(QStringLiteral(" | "));
}
