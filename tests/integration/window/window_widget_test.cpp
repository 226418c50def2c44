// The window on a real X server: mouse and keys go in through Qt's window-system layer (as the X
// events would), the results are read from the widgets. run_widget_tests.sh runs it under Xvfb, in
// a network namespace with nothing but loopback (the window's receiver service start fails there
// without reaching any network), with private settings and runtime directories and a work area
// that starts 30 pixels below the screen's top.
#define QTEST_QPA_MOUSE_HANDLING
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QMenu>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QSignalSpy>
#include <QTimer>
#include <QWindow>
#include <QtTest>
#include <functional>
#include <memory>
#include <thread>

#include "app/main_widget.h"
#include "app/push_button.h"
#include "app/update_question_box.h"
#include "app/viewer_approval_dialog.h"
#include "app/viewer_panel.h"
#include "app/window_fonts.h"
#include "app/window_language.h"
#include "net/export_address.h"
#include "station/service_texts.h"
#include "station/station.h"
#include "testutil/zbar_decode.h"
#include "web/live_view_page.h"

namespace {

// ---- helpers ---------------------------------------------------------------------------------

QRect workArea() {
    return QGuiApplication::primaryScreen()->availableGeometry();
}

// Waits until the window system has confirmed the widget's latest geometry.
void settle(QWidget* window) {
    (void)QTest::qWaitFor([window] { return window->windowHandle()->geometry() == window->geometry(); },
                          2000);
    QTest::qWait(20);
}

// Mouse events at global positions, delivered to the top-level window that holds widget.
class Mouse {
  public:
    explicit Mouse(QWidget* widget) : widget_(widget) {}
    void move(QPoint global) { QTest::mouseMove(handle(), local(global)); }
    void press(QPoint global, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mousePress(handle(), button, {}, local(global));
    }
    void release(QPoint global, Qt::MouseButton button = Qt::LeftButton) {
        QTest::mouseRelease(handle(), button, {}, local(global));
    }
    void doubleClick(QPoint global) { QTest::mouseDClick(handle(), Qt::LeftButton, {}, local(global)); }
    void click(QPoint global, Qt::MouseButton button = Qt::LeftButton) {
        press(global, button);
        release(global, button);
    }
    // Press at from, move there in steps of a few pixels (as a hand does), release.
    void drag(QPoint from, QPoint to, Qt::MouseButton button = Qt::LeftButton) {
        move(from);
        press(from, button);
        const QPoint delta = to - from;
        const int steps = qMax(1, qMax(qAbs(delta.x()), qAbs(delta.y())) / 5);
        for (int i = 1; i <= steps; ++i) {
            move(from + delta * i / steps);
            settle(widget_->window());
        }
        release(to, button);
        settle(widget_->window());
    }

  private:
    QWindow* handle() const { return widget_->window()->windowHandle(); }
    QPoint local(QPoint global) const {
        const QPoint p = handle()->mapFromGlobal(global);
        // QTest takes (0, 0) for "the middle of the window".
        if (p.isNull()) ADD_FAILURE() << "a window's first pixel cannot be aimed at";
        return p;
    }
    QWidget* widget_;
};

// A widget's point in global coordinates.
QPoint at(QWidget* widget, QPoint local) {
    return widget->mapToGlobal(local);
}

// Runs action; the first modal dialog that comes up meanwhile is handed to inside (when given) and
// then rejected. Returns the dialog's class name and title ("" when none came up).
QString modalDuring(const std::function<void()>& action, const std::function<void(QWidget*)>& inside = {},
                    int timeoutMs = 5000) {
    QString seen;
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* modal = QApplication::activeModalWidget();
        if (modal == nullptr || !modal->isVisible()) return;
        poll.stop();
        (void)QTest::qWaitForWindowExposed(modal);
        seen = QString::fromLatin1(modal->metaObject()->className()) + ":" + modal->windowTitle();
        if (inside) inside(modal);
        if (auto* dialog = qobject_cast<QDialog*>(modal); dialog != nullptr && dialog->isVisible()) {
            dialog->reject();
        }
    });
    poll.start();
    action();
    (void)QTest::qWaitFor([&] { return !seen.isEmpty(); }, seen.isEmpty() ? timeoutMs : 0);
    poll.stop();
    return seen;
}

const QString kFileDialog = QStringLiteral("QFileDialog:请选择要播放的文件");

// ---- fixture ---------------------------------------------------------------------------------

// A window as the program builds it: the application's key filter installed, shown, and the
// receiver service's own report (a failure here) already in, so that it cannot overwrite what a
// test shows. The settings store starts empty.
class WindowTest : public testing::Test {
  protected:
    void SetUp() override {
        QSettings(QStringLiteral("Norvale"), QStringLiteral("Lumacast")).clear();
        open();
    }
    void TearDown() override { close(); }

    // The station without its engine: the window hears the receiver service.
    void close() {
        if (station) station->stop();
        window.reset();
        station.reset();
    }
    // engine: the streaming engine too (without sound), for what needs it (relays).
    void open(bool engine = false) {
        close();
        StationOptions options;
        options.engine = engine;
        options.withAudio = false;
        station = std::make_unique<Station>(options);
        window = openWindow(*station);
        station->start();
        // The test's network has no usable address: the service says it waits for one (a
        // failure that passes), unless it reported at once.
        EXPECT_TRUE(QTest::qWaitFor(
            [&] {
                return window->serviceLabel()->text() != QString::fromUtf8(kServiceStartingText) ||
                       window->controlBar()->statusLabel()->text().startsWith(
                           QString::fromUtf8(kServiceWaitingText));
            },
            30000))
            << "the receiver service did not report";
        settle(window.get());
    }

    static std::unique_ptr<MainWidget> openWindow(Station& station) {
        auto w = std::make_unique<MainWidget>(station);
        qApp->installEventFilter(w.get());
        w->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(w.get()));
        return w;
    }

    void place(const QRect& geometry) {
        window->setGeometry(geometry);
        settle(window.get());
        ASSERT_EQ(window->geometry(), geometry);
    }

    void showServiceUp() {
        window->startServiceSuccess(0);
        QCoreApplication::processEvents();
    }

    std::unique_ptr<Station> station;
    std::unique_ptr<MainWidget> window;  // observes the station
};

// ---- mouse: resize zones, drags, snap back, double clicks, menus -----------------------------

TEST_F(WindowTest, ResizeZonesShowTheirCursors) {
    place(QRect(100, 100, 900, 600));  // last pixel (999, 699)
    Mouse mouse(window.get());
    struct Case {
        QPoint global;
        int zone;
        Qt::CursorShape shape;
    };
    // The top-left corner lies under the menu button, which keeps its own cursor.
    const Case cases[] = {
        {{500, 100}, 0, Qt::SizeVerCursor},   {{500, 102}, 0, Qt::SizeVerCursor},
        {{500, 699}, 1, Qt::SizeVerCursor},   {{500, 697}, 1, Qt::SizeVerCursor},
        {{100, 400}, 2, Qt::SizeHorCursor},   {{102, 400}, 2, Qt::SizeHorCursor},
        {{999, 400}, 3, Qt::SizeHorCursor},   {{997, 400}, 3, Qt::SizeHorCursor},
        {{100, 699}, 5, Qt::SizeBDiagCursor}, {{999, 699}, 6, Qt::SizeFDiagCursor},
        {{997, 697}, 6, Qt::SizeFDiagCursor}, {{999, 100}, 7, Qt::SizeBDiagCursor},
        {{500, 400}, 8, Qt::ArrowCursor},     {{103, 400}, 8, Qt::ArrowCursor},
        {{500, 105}, 8, Qt::ArrowCursor},     {{500, 660}, 8, Qt::ArrowCursor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cursor at (" << c.global.x() << ", " << c.global.y() << ")");
        mouse.move({550, 450});  // from inside, so that every case starts in zone 8
        mouse.move(c.global);
        EXPECT_EQ(window->resizeZone(), c.zone);
        EXPECT_EQ(window->cursor().shape(), c.shape);
    }
}

TEST_F(WindowTest, DraggingAnEdgeOrCornerResizesWithinTheMinimum) {
    struct Case {
        const char* name;
        QRect start;
        QPoint from, to;
        QRect expected;
    };
    const QRect normal(100, 100, 900, 600), wide(100, 100, 1000, 700);
    const Case cases[] = {
        // A right or bottom edge is set to the cursor's distance from the left or top.
        {"right edge out", normal, {998, 400}, {1098, 400}, QRect(100, 100, 998, 600)},
        {"bottom edge out", normal, {500, 698}, {500, 748}, QRect(100, 100, 900, 648)},
        {"bottom-right corner out", normal, {998, 698}, {1058, 738}, QRect(100, 100, 958, 638)},
        {"right edge in, below the minimum", wide, {1098, 400}, {900, 400}, QRect(100, 100, 900, 700)},
        {"left edge in", wide, {101, 400}, {151, 400}, QRect(151, 100, 949, 700)},
        {"left edge in, past the minimum: stops", normal, {101, 400}, {201, 400}, normal},
        {"top edge in, past the minimum: stops", normal, {500, 101}, {500, 151}, normal},
        {"top edge out", normal, {500, 101}, {500, 81}, QRect(100, 81, 900, 619)},
        // The bottom-left corner moves the left edge with the cursor even at the minimum width:
        // the window keeps its minimum size and moves right.
        {"bottom-left corner in, past the minimum",
         normal,
         {101, 698},
         {201, 718},
         QRect(201, 100, 900, 618)},
        {"top-right corner up", normal, {998, 101}, {1048, 71}, QRect(100, 71, 948, 629)},
        {"moved by the page", normal, {450, 300}, {480, 340}, QRect(130, 140, 900, 600)},
    };
    Mouse mouse(window.get());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        place(c.start);
        mouse.move({c.start.center()});
        mouse.drag(c.from, c.to);
        EXPECT_EQ(window->geometry(), c.expected);
        EXPECT_GE(window->width(), MainWidget::kMinimumWidth);
        EXPECT_GE(window->height(), MainWidget::kMinimumHeight);
    }
    EXPECT_EQ(window->cursor().shape(), Qt::ArrowCursor) << "a resize ends with the arrow";
}

TEST_F(WindowTest, ReleaseAboveTheWorkAreaSnapsBackUnderItsTop) {
    const int top = workArea().top();
    ASSERT_GT(top, 0) << "the run script leaves a 30-pixel strip above the work area";
    place(QRect(200, 150, 900, 600));
    Mouse mouse(window.get());
    // Grab the title bar's empty middle and pull the window up past the screen's top.
    const QPoint grip = at(window->titleBar(), {450, 12});
    mouse.move(grip);
    mouse.press(grip);
    for (int y = grip.y(); y >= grip.y() - 200; y -= 10) {
        mouse.move({grip.x() + 30, y});
        settle(window.get());
    }
    EXPECT_EQ(window->geometry(), QRect(230, -50, 900, 600)) << "the window follows the cursor while held";
    mouse.release({grip.x() + 30, grip.y() - 200});
    settle(window.get());
    EXPECT_EQ(window->geometry(), QRect(230, top, 900, 600));

    // A window released inside the work area stays where it is.
    mouse.drag(at(window->titleBar(), {450, 12}), at(window->titleBar(), {470, 112}));
    EXPECT_EQ(window->geometry(), QRect(250, top + 100, 900, 600));
}

TEST_F(WindowTest, DoubleClickOnTheTitleBarMaximisesAndRestores) {
    place(QRect(100, 100, 900, 600));
    Mouse mouse(window.get());
    mouse.doubleClick(at(window->titleBar(), {450, 12}));
    settle(window.get());
    EXPECT_EQ(window->geometry(), workArea());
    EXPECT_TRUE(window->titleBar()->restoreButton()->isVisible());
    EXPECT_FALSE(window->titleBar()->maxButton()->isVisible());

    mouse.doubleClick(at(window->titleBar(), {450, 12}));
    settle(window.get());
    EXPECT_EQ(window->geometry(), QRect(100, 100, 900, 600));
    EXPECT_TRUE(window->titleBar()->maxButton()->isVisible());
    EXPECT_FALSE(window->titleBar()->restoreButton()->isVisible());
}

TEST_F(WindowTest, DoubleClickBelowTheTitleBarOpensTheFileDialog) {
    Mouse mouse(window.get());
    const QPoint page = at(window.get(), {450, 300});
    EXPECT_EQ(modalDuring([&] { mouse.doubleClick(page); }), kFileDialog);
    EXPECT_TRUE(window->fileList().isEmpty()) << "a cancelled dialog adds nothing";
    EXPECT_FALSE(window->titleBar()->restoreButton()->isVisible()) << "and does not maximise";
}

TEST_F(WindowTest, RightClickOpensTheMenuOnlyAwayFromImageButtons) {
    showServiceUp();
    place(QRect(100, 100, 900, 600));  // inside the work area, which a menu does not leave
    Mouse mouse(window.get());
    TitleWidget* title = window->titleBar();
    CtrlWidget* ctrl = window->controlBar();
    struct Case {
        const char* name;
        QWidget* widget;
        QPoint local;
        bool menu;
    };
    const Case cases[] = {
        {"menu button", title->menuButton(), {60, 12}, false},
        {"minimise button", title->minButton(), {11, 11}, false},
        {"maximise button", title->maxButton(), {11, 11}, false},
        {"close button", title->closeButton(), {11, 11}, false},
        {"home button", ctrl->homeButton(), {23, 28}, false},
        {"one-to-many button", ctrl->multiCastButton(), {23, 28}, false},
        {"size grip", ctrl->sizeGrip(), {3, 3}, false},
        {"title bar's empty middle", title, {450, 12}, true},
        {"control bar's empty part", ctrl, {300, 10}, true},
        {"status line", ctrl->statusLabel(), {2, 2}, true},
        {"page", window.get(), {450, 300}, true},
        {"copy button on the page", window->urlCopyButton(), {13, 13}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.widget->isVisible());
        const QPoint global = at(c.widget, c.local);
        // The menu opens where the pointer is: put the real one there too.
        QCursor::setPos(global);
        ASSERT_TRUE(QTest::qWaitFor([&] { return QCursor::pos() == global; }, 2000));
        QTest::qWait(20);
        mouse.move(global);
        auto* button = qobject_cast<PushButton*>(c.widget);
        const int look = button != nullptr ? button->look() : -1;
        mouse.click(global, Qt::RightButton);
        QTest::qWait(50);
        EXPECT_EQ(window->contextMenu()->isVisible(), c.menu);
        if (c.menu) {
            EXPECT_EQ(window->contextMenu()->pos(), global) << "the menu opens at the cursor";
        }
        if (button != nullptr && !c.menu) {
            EXPECT_EQ(button->look(), look) << "the right button leaves the look alone";
        }
        window->contextMenu()->hide();
    }
    // The menu button's own click pops the menu up under it.
    mouse.click(at(title->menuButton(), {60, 12}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return window->contextMenu()->isVisible(); }, 2000));
    EXPECT_EQ(window->contextMenu()->pos(), at(title, {0, TitleWidget::kHeight}));
    window->contextMenu()->hide();
}

TEST_F(WindowTest, ImageButtonClicksOnlyOnAReleaseInside) {
    showServiceUp();
    Mouse mouse(window.get());
    PushButton* multiCast = window->controlBar()->multiCastButton();
    QSignalSpy clicked(multiCast, &QPushButton::clicked);
    const QPoint inside = at(multiCast, {23, 28}), outside = at(window->controlBar(), {400, 30});

    mouse.move(inside);
    EXPECT_EQ(multiCast->look(), PushButton::kHover);
    mouse.press(inside);
    EXPECT_EQ(multiCast->look(), PushButton::kPressed);
    mouse.move(outside);
    EXPECT_EQ(multiCast->look(), PushButton::kPressed) << "held outside: still the pressed picture";
    mouse.release(outside);
    QTest::qWait(20);
    EXPECT_EQ(clicked.count(), 0);
    EXPECT_FALSE(window->castCodeBox(2)->isVisible()) << "no page switch";

    // Pressed, taken out and brought back: the release inside counts.
    mouse.press(inside);
    mouse.move(outside);
    mouse.move(inside);
    mouse.release(inside);
    EXPECT_EQ(clicked.count(), 1);
    EXPECT_EQ(multiCast->look(), PushButton::kHover);
    EXPECT_TRUE(window->castCodeBox(2)->isVisible());
    EXPECT_FALSE(window->qrLabel()->isVisible());
    EXPECT_EQ(multiCast->picName(), QStringLiteral(":/ctrl/multi_cast_sel"));

    mouse.click(at(window->controlBar()->homeButton(), {23, 28}));
    EXPECT_FALSE(window->castCodeBox(2)->isVisible());
    EXPECT_TRUE(window->qrLabel()->isVisible());
}

// ---- keys ------------------------------------------------------------------------------------

TEST_F(WindowTest, SpaceInACodeBoxOpensTheFileDialogInstead) {
    showServiceUp();
    QLineEdit* box = window->castCodeBox(1);
    ASSERT_TRUE(box->isVisible());
    box->setFocus();
    QTest::keyClicks(box, "ab");
    ASSERT_EQ(box->text(), QStringLiteral("ab")) << "other keys reach the box";
    EXPECT_EQ(modalDuring([&] { QTest::keyClick(box, Qt::Key_Space); }), kFileDialog);
    EXPECT_EQ(box->text(), QStringLiteral("ab"));
    EXPECT_EQ(modalDuring([&] { QTest::keyClick(box, Qt::Key_F3); }), kFileDialog);
}

TEST_F(WindowTest, ArrowsAndShiftedPunctuationNeverReachACodeBox) {
    showServiceUp();
    QLineEdit* box = window->castCodeBox(1);
    box->setFocus();
    box->setText(QStringLiteral("abc"));
    box->setCursorPosition(1);
    for (Qt::Key key : {Qt::Key_Left, Qt::Key_Right, Qt::Key_Up, Qt::Key_Down}) {
        QTest::keyClick(box, key);
        EXPECT_EQ(box->cursorPosition(), 1) << "key " << key;
    }
    for (char c : {'>', '<', '?'}) QTest::keyClick(box, c, Qt::ShiftModifier);
    EXPECT_EQ(box->text(), QStringLiteral("abc"));
    // Without Shift the same character is typed (and so is an arrow with Shift held).
    QTest::keyClick(box, '>');
    EXPECT_EQ(box->text(), QStringLiteral("a>bc"));
    QTest::keyClick(box, Qt::Key_Left, Qt::ShiftModifier);
    EXPECT_EQ(box->selectedText(), QStringLiteral(">"));
}

TEST_F(WindowTest, EnterTogglesFullScreenAndEscapeLeavesItOrMinimises) {
    showServiceUp();
    QLineEdit* box = window->castCodeBox(1);
    box->setFocus();
    box->setText(QStringLiteral("abc"));
    struct Step {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        bool fullScreen;
    };
    const Step steps[] = {
        {Qt::Key_Enter, Qt::KeypadModifier, true},   {Qt::Key_Return, Qt::NoModifier, false},
        {Qt::Key_Return, Qt::ControlModifier, true}, {Qt::Key_Escape, Qt::NoModifier, false},
        {Qt::Key_Enter, Qt::ControlModifier, true},  {Qt::Key_Enter, Qt::KeypadModifier, false},
    };
    for (const Step& s : steps) {
        QTest::keyClick(box, s.key, s.modifiers);
        EXPECT_EQ(window->isFullScreen(), s.fullScreen) << "after key " << s.key;
        EXPECT_FALSE(window->isMinimized());
    }
    EXPECT_EQ(box->text(), QStringLiteral("abc"));
    QTest::keyClick(box, Qt::Key_Escape);
    EXPECT_TRUE(window->isMinimized()) << "Escape in the normal window minimises it";
}

// While a dialog of the window's own is up, its keys are its own: Space types into the file
// dialog's name box and F1 opens nothing.
TEST_F(WindowTest, TheKeyMapStaysOutOfAModalDialog) {
    QString typed;
    bool aboutOpened = true;
    const QString seen =
        modalDuring([&] { QTest::keyClick(window.get(), Qt::Key_F3); },
                    [&](QWidget* dialog) {
                        // The dialog gives its name box the focus once it is shown.
                        const bool focused = QTest::qWaitFor(
                            [] { return qobject_cast<QLineEdit*>(QApplication::focusWidget()); }, 3000);
                        ASSERT_TRUE(focused) << "no name box took the focus";
                        QWidget* focus = QApplication::focusWidget();
                        QTest::keyClicks(focus, "a b");
                        QTest::keyClick(focus, Qt::Key_F1);
                        QTest::qWait(50);
                        typed = static_cast<QLineEdit*>(focus)->text();
                        aboutOpened = window->aboutDialog()->isVisible();
                        EXPECT_EQ(QApplication::activeModalWidget(), dialog);
                    });
    EXPECT_EQ(seen, kFileDialog);
    EXPECT_EQ(typed, QStringLiteral("a b"));
    EXPECT_FALSE(aboutOpened);
}

// ---- Qt's own texts --------------------------------------------------------------------------

bool hasChinese(const QString& text) {
    for (const QChar c : text)
        if (c.unicode() >= 0x4E00 && c.unicode() <= 0x9FFF) return true;
    return false;
}

// Qt's buttons and menus speak the program's language: the update question's buttons and the
// code box's right-click menu.
TEST_F(WindowTest, QtsOwnTextsAreChinese) {
    UpdateQuestion question;
    question.title = "软件更新";
    question.text = "发现新版本";
    QStringList buttons;
    modalDuring([&] { askUpdateQuestion(question); },
                [&](QWidget* box) {
                    for (QAbstractButton* b : box->findChildren<QAbstractButton*>()) buttons << b->text();
                });
    ASSERT_EQ(buttons.size(), 2) << buttons.join(" | ").toStdString();
    for (const QString& text : buttons) {
        EXPECT_TRUE(hasChinese(text)) << text.toStdString();
        EXPECT_FALSE(text.contains("Yes") || text.contains("No")) << text.toStdString();
    }

    std::unique_ptr<QMenu> menu(window->castCodeBox(1)->createStandardContextMenu());
    int named = 0;
    for (QAction* action : menu->actions()) {
        if (action->isSeparator()) continue;
        ++named;
        EXPECT_TRUE(hasChinese(action->text())) << action->text().toStdString();
    }
    EXPECT_GT(named, 3);
}

// The About dialog's code card is a QR code of the maker's web site, readable as the dialog shows
// it and as the picture is stored.
TEST_F(WindowTest, TheAboutCodeReadsTheMakersWebSite) {
    window->aboutDialog()->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window->aboutDialog()));
    QLabel* card = nullptr;
    for (QLabel* label : window->aboutDialog()->findChildren<QLabel*>())
        if (!label->pixmap(Qt::ReturnByValue).isNull()) card = label;
    ASSERT_NE(card, nullptr);
    const QString shown = QDir::temp().filePath(QStringLiteral("about-card-%1.png").arg(getpid()));
    const QString stored = QDir::temp().filePath(QStringLiteral("about-card-stored-%1.png").arg(getpid()));
    ASSERT_TRUE(card->grab().save(shown));
    ASSERT_TRUE(QPixmap(":/player/lumaqr2").save(stored));
    EXPECT_EQ(zbarDecode(shown.toStdString()), "https://lumacast.norvale.net");
    EXPECT_EQ(zbarDecode(stored.toStdString()), "https://lumacast.norvale.net");
    QFile::remove(shown);
    QFile::remove(stored);
    window->aboutDialog()->hide();
}

// The code boxes wear the window's dark look, not Qt's white field: their inside is dark and the
// typed text light.
TEST_F(WindowTest, CodeBoxesAreDarkLikeTheWindow) {
    showServiceUp();
    QLineEdit* box = window->castCodeBox(1);
    ASSERT_TRUE(box->isVisible());
    const QImage picture = box->grab().toImage();
    const QColor inside = picture.pixelColor(picture.width() - 30, picture.height() / 2);
    EXPECT_LT(inside.lightness(), 80) << inside.name().toStdString();
    EXPECT_GT(box->palette().color(QPalette::Text).lightness(), 200);
}

// ---- full screen -----------------------------------------------------------------------------

// Needs a window manager (the run script starts one for this suite), which makes the full-screen
// window cover the screen.
TEST_F(WindowTest, FullScreenBarsAppearAtTheEdgeRows) {
    const QRect screen = QGuiApplication::primaryScreen()->geometry();
    QTest::keyClick(window.get(), Qt::Key_Return);
    ASSERT_TRUE(window->isFullScreen());
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->geometry() == screen; }, 5000))
        << "full screen did not cover the screen; geometry " << window->geometry().width() << "x"
        << window->geometry().height();
    settle(window.get());
    Mouse mouse(window.get());
    struct Case {
        int y;
        bool title, ctrl;
    };
    const int h = screen.height();
    const Case cases[] = {
        {0, true, false},      {25, true, false},      {26, false, false},
        {h / 2, false, false}, {h - 76, false, false}, {h - 75, false, true},
        {h - 1, false, true},  {10, true, false},      {h / 3, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "cursor row " << c.y);
        mouse.move({screen.width() / 2, c.y});
        EXPECT_EQ(window->titleBar()->isVisible(), c.title);
        EXPECT_EQ(window->controlBar()->isVisible(), c.ctrl);
    }
    // Shown bars lie over the page at the screen's edges.
    mouse.move({screen.width() / 2, 5});
    EXPECT_EQ(window->titleBar()->mapToGlobal(QPoint(0, 0)).y(), 0);
    mouse.move({screen.width() / 2, h - 5});
    EXPECT_EQ(window->controlBar()->mapToGlobal(QPoint(0, window->controlBar()->height())).y(), h);

    QTest::keyClick(window.get(), Qt::Key_Escape);
    EXPECT_FALSE(window->isFullScreen());
    EXPECT_FALSE(window->isMinimized());
}

// ---- settings --------------------------------------------------------------------------------

QVariant storedGeometry() {
    return QSettings(QStringLiteral("Norvale"), QStringLiteral("Lumacast")).value("geometry");
}

TEST_F(WindowTest, SettingsRoundTrip) {
    // First start, nothing stored: the screen's top-left, 900 x 600.
    EXPECT_EQ(window->geometry(), QRect(0, 0, 900, 600));
    EXPECT_TRUE(window->gdiMode());
    EXPECT_FALSE(storedGeometry().isValid()) << "nothing is written before the window closes";

    // Moved, then closed with Alt+F4: the next window opens at the stored point.
    place(QRect(120, 90, 900, 600));
    QTest::keyClick(window.get(), Qt::Key_F4, Qt::AltModifier);
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(storedGeometry().toPoint(), QPoint(120, 90));
    open();
    EXPECT_EQ(window->geometry(), QRect(120, 90, 900, 600));
    EXPECT_EQ(window->mapToGlobal(QPoint(0, 0)), QPoint(120, 90));

    // Closed maximised: the work area's top-left is stored.
    window->slotMax();
    settle(window.get());
    ASSERT_EQ(window->geometry(), workArea());
    window->close();
    EXPECT_EQ(storedGeometry().toPoint(), workArea().topLeft());
    open();
    EXPECT_EQ(window->geometry(), QRect(workArea().topLeft(), QSize(900, 600)));

    // "GDI" is read at construction and written back unchanged.
    QSettings(QStringLiteral("Norvale"), QStringLiteral("Lumacast")).setValue("GDI", false);
    open();
    EXPECT_FALSE(window->gdiMode());
    window->close();
    EXPECT_EQ(QSettings(QStringLiteral("Norvale"), QStringLiteral("Lumacast")).value("GDI"), QVariant(false));
}

// ---- receiver service results ----------------------------------------------------------------

TEST_F(WindowTest, ServiceUpShowsHintLinkCopyButtonSlotOneAndTheQrCode) {
    showServiceUp();
    const QRegularExpression hint(QStringLiteral("^请确保设备连接同一个wifi: \"([^\"]+)\"$"));
    EXPECT_TRUE(hint.match(window->serviceLabel()->text()).hasMatch())
        << window->serviceLabel()->text().toStdString();
    EXPECT_EQ(window->hintLabel()->text(), QStringLiteral("扫码下方二维码"));

    char url[kLiveViewUrlSize] = {};
    station->page().getWebrtcPresentationUrl(url, sizeof url);
    const QString pageUrl = QString::fromUtf8(url);
    ASSERT_TRUE(pageUrl.startsWith("http://")) << url;
    EXPECT_EQ(window->linkLabel()->text(), QStringLiteral("或在浏览器中打开 ") + pageUrl);

    for (QWidget* shown :
         {static_cast<QWidget*>(window->urlCopyButton()), static_cast<QWidget*>(window->dividerLabel()),
          static_cast<QWidget*>(window->castCodeBox(1)), static_cast<QWidget*>(window->castButton(1)),
          static_cast<QWidget*>(window->qrLabel())}) {
        EXPECT_TRUE(shown->isVisible()) << shown->metaObject()->className();
    }
    for (int slot = 2; slot <= 5; ++slot) EXPECT_FALSE(window->castCodeBox(slot)->isVisible());
    EXPECT_FALSE(window->relayLinkLabel()->isVisible());  // no relay configured
    EXPECT_FALSE(window->relayCopyButton()->isVisible());
    EXPECT_EQ(window->castButton(1)->text(), QStringLiteral("开始投屏"));
    EXPECT_EQ(window->controlBar()->homeButton()->picName(), QStringLiteral(":/ctrl/home_icon_sel"));

    // The QR picture, as shown, reads back as the page URL, and nothing squeezes it.
    const QPixmap qr = window->qrLabel()->pixmap(Qt::ReturnByValue);
    ASSERT_FALSE(qr.isNull());
    EXPECT_EQ(qr.size(), QSize(250, 250));
    const QRect qrArea(window->qrLabel()->mapTo(window.get(), QPoint(0, 0)), window->qrLabel()->size());
    EXPECT_GE(qrArea.height(), 250);
    EXPECT_GE(qrArea.top(), TitleWidget::kHeight);
    EXPECT_LE(qrArea.bottom(), window->castCodeBox(1)->mapTo(window.get(), QPoint(0, 0)).y());
    const QString shot = QDir::current().absoluteFilePath("qr-label.png");
    ASSERT_TRUE(window->qrLabel()->grab().save(shot));
    QProcess zbar;
    zbar.start("zbarimg", {"--quiet", "--raw", shot});
    ASSERT_TRUE(zbar.waitForFinished(10000));
    EXPECT_EQ(QString::fromUtf8(zbar.readAllStandardOutput()).trimmed(), pageUrl);

    // The copy button puts the same URL on the clipboard.
    QApplication::clipboard()->clear();
    Mouse(window.get()).click(at(window->urlCopyButton(), {13, 13}));
    EXPECT_EQ(QApplication::clipboard()->text(), pageUrl);

    // The one-to-many page: rows 2 to 5 one under the other, above the divider and slot 1.
    window->slotMultiCast();
    int previousBottom = TitleWidget::kHeight;
    for (int slot = 2; slot <= 5; ++slot) {
        QLineEdit* box = window->castCodeBox(slot);
        ASSERT_TRUE(box->isVisible());
        const QRect r(box->mapTo(window.get(), QPoint(0, 0)), box->size());
        EXPECT_GT(r.top(), previousBottom) << "slot " << slot;
        previousBottom = r.bottom();
    }
    EXPECT_LT(previousBottom, window->castCodeBox(1)->mapTo(window.get(), QPoint(0, 0)).y());
    EXPECT_FALSE(window->qrLabel()->isVisible());
}

TEST_F(WindowTest, EachFailureCodeShowsItsTextAndNothingElse) {
    struct Case {
        int code;
        const char* text;
    };
    const Case cases[] = {
        {100, "错误码:100\t参数错误!"},
        {101, "错误码:101\t设备启动错误,请重启!"},
        {103, "错误码:103\t服务器无法连接,请确认网络是否正常!"},
        {104, "错误码:104\t网络异常,请检查网络连接是否正常!"},
        {105, "错误码:105\t无法连接服务器,请检查网络是否正常!"},
        {106, "错误码:106\t"},  // followed by its own explanation
        {107, "错误码:107\t生成二维码失败,请重启应用!"},
        {102, "未知错误,请尝试重启!"},
        {-1, "未知错误,请尝试重启!"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.code);
        window->startServiceFailure(c.code);
        QCoreApplication::processEvents();
        EXPECT_EQ(window->serviceLabel()->text(), QStringLiteral("服务启动失败!"));
        const QString text = window->hintLabel()->text();
        if (c.code == 106) {
            EXPECT_TRUE(text.startsWith(QString::fromUtf8(c.text)) && text.size() > 8) << text.toStdString();
        } else {
            EXPECT_EQ(text, QString::fromUtf8(c.text));
        }
        EXPECT_TRUE(window->qrLabel()->pixmap(Qt::ReturnByValue).isNull());
        EXPECT_TRUE(window->linkLabel()->text().isEmpty());
        for (QWidget* hidden :
             {static_cast<QWidget*>(window->urlCopyButton()), static_cast<QWidget*>(window->dividerLabel()),
              static_cast<QWidget*>(window->castCodeBox(1)), static_cast<QWidget*>(window->castButton(1))}) {
            EXPECT_FALSE(hidden->isVisible()) << hidden->metaObject()->className();
        }
        EXPECT_EQ(window->controlBar()->homeButton()->picName(), QStringLiteral(":/ctrl/home_icon"));
    }
}

// The station moved to a new export address and reports its start again: the window shows the new
// link and a QR code that reads it.
TEST_F(WindowTest, AMoveToANewAddressShowsTheNewLinkAndCode) {
    setExportIP("10.213.99.1");
    showServiceUp();
    ASSERT_TRUE(window->linkLabel()->text().contains("http://10.213.99.1:"))
        << window->linkLabel()->text().toStdString();
    setExportIP("10.213.99.3");
    window->onServiceReport(kServiceUp);  // the service's report after the move, from its thread
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->linkLabel()->text().contains("10.213.99.3"); }, 2000))
        << window->linkLabel()->text().toStdString();
    const QString link = window->linkLabel()->text();
    const QString url = link.mid(link.indexOf("http://"));
    const QString shown = QDir::temp().filePath(QStringLiteral("moved-qr-%1.png").arg(getpid()));
    ASSERT_TRUE(window->qrLabel()->pixmap(Qt::ReturnByValue).save(shown));
    EXPECT_EQ(zbarDecode(shown.toStdString()), url.toStdString());
    QFile::remove(shown);
    setExportIP("");
}

// The test's network has nothing but loopback: the start waits for a usable network and says so
// in the status line (the service label still says it starts), until the service is up.
TEST_F(WindowTest, WithoutAUsableNetworkTheStatusLineSaysItWaitsUntilTheServiceIsUp) {
    EXPECT_EQ(window->serviceLabel()->text(), QString::fromUtf8(kServiceStartingText));
    EXPECT_EQ(window->controlBar()->statusLabel()->text(), QString::fromUtf8(kServiceWaitingText));
    showServiceUp();
    EXPECT_TRUE(window->controlBar()->statusLabel()->text().isEmpty());
}

// The engine says, from its capture thread, that the screen cannot be captured: the status
// line says so, and page changes and cast presses come back to it instead of an empty line.
TEST_F(WindowTest, ScreenCaptureOffStaysInTheStatusLine) {
    showServiceUp();
    const std::string reason = "Wayland screen capture cancelled: the person cancelled the screen choice";
    std::thread([&] { window->onScreenCaptureOff(RillCaptureOff::Cancelled, reason); }).join();
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return !window->controlBar()->statusLabel()->text().isEmpty(); }, 2000));
    const QString shown = window->controlBar()->statusLabel()->text();
    // In the window's language (the console keeps the English line).
    EXPECT_FALSE(shown.contains(QString::fromStdString(reason))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("已取消选择要共享的屏幕"))) << shown.toStdString();
    EXPECT_TRUE(shown.contains(QString::fromUtf8("只有声音"))) << shown.toStdString();
    for (const QChar c : shown) EXPECT_FALSE(c.isLetter() && c.unicode() < 0x80) << shown.toStdString();
    window->slotMultiCast();
    EXPECT_EQ(window->controlBar()->statusLabel()->text(), shown);
    window->slotHomeInfo();
    EXPECT_EQ(window->controlBar()->statusLabel()->text(), shown);
}

// ---- who watches -----------------------------------------------------------------------------

// Stands in for the station: writes down what the person did.
class ViewerActions : public ViewerControl {
  public:
    void endViewer(int32_t uid) override { ended.push_back(uid); }
    void answerViewer(int32_t uid, const std::string& address, ViewerAnswer answer, bool always) override {
        answers.push_back({uid, address, answer, always});
    }
    void setSharingPaused(bool p) override { paused.push_back(p); }
    std::vector<RillViewerLink> viewerLinks() override { return links; }

    struct Answer {
        int32_t uid;
        std::string address;
        ViewerAnswer answer;
        bool always;
    };
    std::vector<int32_t> ended;
    std::vector<Answer> answers;
    std::vector<bool> paused;
    std::vector<RillViewerLink> links;
};

RillViewer viewer(int32_t uid, const char* address) {
    RillViewer v;
    v.uid = uid;
    v.address = address;
    v.userAgent =
        "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/124.0.0.0 "
        "Mobile Safari/537.36";
    v.sinceMs = 1700000000000;
    return v;
}

// The engine's reports come from its own threads.
void fromEngine(const std::function<void()>& report) {
    std::thread(report).join();
    QTest::qWait(20);
}

// The count in the status line while anyone watches; pressed, the list pops up with a button per
// viewer that ends it and the switch that pauses sharing for everyone.
TEST_F(WindowTest, TheViewersCountOpensTheListThatEndsViewersAndPausesSharing) {
    showServiceUp();
    ViewerActions actions;
    actions.links = {{7, 0, 2400000}, {9, 1, 600000}};
    window->setViewerControl(&actions);
    QPushButton* count = window->controlBar()->viewersButton();
    EXPECT_FALSE(count->isVisible()) << "nobody watches yet";

    fromEngine([&] { window->onViewerJoined(viewer(7, "10.213.88.2"), 1); });
    fromEngine([&] { window->onViewerJoined(viewer(9, "10.213.88.3"), 2); });
    ASSERT_TRUE(count->isVisible());
    EXPECT_EQ(count->text(), QString::fromUtf8("2 人正在观看"));

    Mouse mouse(window.get());
    mouse.click(at(count, count->rect().center()));
    ViewerPanel* panel = window->viewerPanel();
    ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 2000));
    EXPECT_EQ(panel->rowCount(), 2);
    const QString row = panel->rowText(7);
    for (const char* part : {"10.213.88.2", "Chrome 124 · Android", "第 1 档 · 2.4 Mbit/s"})
        EXPECT_TRUE(row.contains(QString::fromUtf8(part))) << row.toStdString();
    EXPECT_TRUE(panel->rowText(9).contains(QString::fromUtf8("第 2 档 · 0.6 Mbit/s")));
    EXPECT_LE(panel->geometry().bottom(), at(count, {0, 0}).y()) << "it opens above the count";

    Mouse inPanel(panel);
    QPushButton* end = panel->endButton(7);
    ASSERT_NE(end, nullptr);
    inPanel.click(at(end, end->rect().center()));
    EXPECT_EQ(actions.ended, std::vector<int32_t>{7});
    fromEngine([&] { window->onViewerLeft(viewer(7, "10.213.88.2"), 1); });
    EXPECT_EQ(count->text(), QString::fromUtf8("1 人正在观看"));
    EXPECT_EQ(panel->rowCount(), 1);
    EXPECT_EQ(panel->endButton(7), nullptr);

    QCheckBox* pause = panel->pauseSwitch();
    ASSERT_TRUE(panel->isVisible());
    inPanel.click(at(pause, QPoint(10, pause->height() / 2)));
    EXPECT_EQ(actions.paused, std::vector<bool>{true});
    EXPECT_EQ(count->text(), QString::fromUtf8("1 人正在观看 · 已暂停共享"));
    // With nobody left the switch is still there to resume.
    fromEngine([&] { window->onViewerLeft(viewer(9, "10.213.88.3"), 0); });
    EXPECT_TRUE(count->isVisible());
    EXPECT_EQ(count->text(), QString::fromUtf8("已暂停共享"));
    if (!panel->isVisible()) {
        mouse.click(at(count, count->rect().center()));
        ASSERT_TRUE(QTest::qWaitFor([&] { return panel->isVisible(); }, 2000));
    }
    inPanel.click(at(pause, QPoint(10, pause->height() / 2)));
    EXPECT_EQ(actions.paused, (std::vector<bool>{true, false}));
    EXPECT_FALSE(count->isVisible());
    window->setViewerControl(nullptr);
}

// A waiting viewer gets a dialog of its own with its address and browser: allowed (with "always"
// for its address), refused, unanswered in time, or gone before an answer.
TEST_F(WindowTest, TheApprovalDialogAllowsRefusesAndTimesOut) {
    showServiceUp();
    ViewerActions actions;
    window->setViewerControl(&actions);
    window->setApprovalTimeoutMs(400);
    enum Press { Allow, AllowAlways, Refuse, Nothing, Leaves };
    struct Case {
        Press press;
        bool answered;
        ViewerAnswer answer;
        bool always;
    } cases[] = {
        {Allow, true, ViewerAnswer::Allow, false},      {AllowAlways, true, ViewerAnswer::Allow, true},
        {Refuse, true, ViewerAnswer::Refuse, false},    {Nothing, true, ViewerAnswer::NoAnswer, false},
        {Leaves, false, ViewerAnswer::NoAnswer, false},
    };
    int32_t uid = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "case " << c.press);
        actions.answers.clear();
        ++uid;
        const RillViewer v = viewer(uid, "192.168.1.8");
        fromEngine([&] { window->onViewerWaiting(v); });
        ViewerApprovalDialog* dialog = window->approvalDialog(uid);
        ASSERT_NE(dialog, nullptr);
        ASSERT_TRUE(QTest::qWaitForWindowExposed(dialog));
        EXPECT_TRUE(dialog->addressLabel()->text().contains(QStringLiteral("192.168.1.8")));
        EXPECT_TRUE(dialog->browserLabel()->text().contains(QString::fromUtf8("Chrome 124 · Android")));
        EXPECT_EQ(dialog->allowButton()->text(), QString::fromUtf8("允许"));
        EXPECT_EQ(dialog->refuseButton()->text(), QString::fromUtf8("拒绝"));
        Mouse mouse(dialog);
        QPointer<ViewerApprovalDialog> alive(dialog);
        switch (c.press) {
            case AllowAlways:
                mouse.click(at(dialog->alwaysBox(), QPoint(8, dialog->alwaysBox()->height() / 2)));
                ASSERT_TRUE(dialog->alwaysBox()->isChecked());
                [[fallthrough]];
            case Allow:
                mouse.click(at(dialog->allowButton(), dialog->allowButton()->rect().center()));
                break;
            case Refuse:
                mouse.click(at(dialog->refuseButton(), dialog->refuseButton()->rect().center()));
                break;
            case Nothing:
                EXPECT_TRUE(actions.answers.empty());
                break;
            case Leaves:
                fromEngine([&] { window->onViewerLeft(v, 0); });
                break;
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return alive.isNull(); }, 3000)) << "the dialog stays";
        EXPECT_EQ(window->approvalDialog(uid), nullptr);
        QTest::qWait(500);  // past the time-out: no second answer
        ASSERT_EQ(actions.answers.size(), c.answered ? 1u : 0u);
        if (!c.answered) continue;
        EXPECT_EQ(actions.answers[0].uid, uid);
        EXPECT_EQ(actions.answers[0].address, "192.168.1.8");
        EXPECT_EQ(actions.answers[0].answer, c.answer);
        EXPECT_EQ(actions.answers[0].always, c.always);
    }
    window->setViewerControl(nullptr);
}

// A station with two Janus relays that are not there (the test's network is loopback only, and
// down): the window offers the relay page's link under the live view's, and the status line says
// each relay is not fed, through the service coming up and page changes, until that relay is fed.
TEST_F(WindowTest, RelaysShowTheirPageBesideTheLiveViewAndSayWhileTheyAreNotFed) {
    const QString first = QStringLiteral("http://127.0.0.1:9/janus");
    const QString second = QStringLiteral("http://127.0.0.1:10/janus");
    struct Ini {
        ~Ini() { QFile::remove(QStringLiteral("lumacast.ini")); }
    } ini;
    {
        QFile file(QStringLiteral("lumacast.ini"));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(QStringLiteral("[settings]\nrelayJanus=%1, %2\n").arg(first, second).toUtf8());
    }
    open(true);
    QLabel* status = window->controlBar()->statusLabel();
    const QString notFed = QString::fromUtf8(" 未连接：");
    const auto says = [&](const QString& relay) {
        return status->text().contains(QString::fromUtf8("中继 ") + relay + notFed);
    };
    ASSERT_TRUE(QTest::qWaitFor([&] { return says(first) && says(second); }, 10000))
        << status->text().toStdString();

    const QSize sizeBefore = window->size();
    showServiceUp();
    settle(window.get());
    char url[kLiveViewUrlSize] = {};
    station->page().getWebrtcPresentationUrl(url, sizeof url);
    const QString pageUrl = QString::fromUtf8(url);
    const QString relayUrl = QString::fromStdString(station->relayViewUrl());
    // The relay page on the live view's host, playing from the first server with the pin.
    const QString host = pageUrl.section('/', 0, 2);
    EXPECT_TRUE(
        relayUrl.startsWith(host + "/h5/relay/relay.html#server=http%3A%2F%2F127.0.0.1%3A9%2Fjanus&id="))
        << relayUrl.toStdString() << " / " << pageUrl.toStdString();
    EXPECT_TRUE(relayUrl.contains("&pin=")) << relayUrl.toStdString();
    EXPECT_EQ(window->linkLabel()->text(), QStringLiteral("或在浏览器中打开 ") + pageUrl);
    EXPECT_EQ(window->relayLinkLabel()->text(), QStringLiteral("中继观看 ") + relayUrl);
    // Longer than the window is wide: shown cut (whole in the tooltip), within the window, with
    // its copy button beside it; the window kept its size, and both copy buttons copy their link.
    for (QWidget* shown :
         {static_cast<QWidget*>(window->linkLabel()), static_cast<QWidget*>(window->urlCopyButton()),
          static_cast<QWidget*>(window->relayLinkLabel()), static_cast<QWidget*>(window->relayCopyButton()),
          static_cast<QWidget*>(status)}) {
        ASSERT_TRUE(shown->isVisible()) << shown->metaObject()->className();
        const QRect area(shown->mapTo(window.get(), QPoint(0, 0)), shown->size());
        EXPECT_TRUE(window->rect().contains(area))
            << shown->metaObject()->className() << " at " << area.x() << "+" << area.width();
    }
    EXPECT_EQ(window->relayLinkLabel()->toolTip(), window->relayLinkLabel()->text());
    EXPECT_EQ(window->size(), sizeBefore);
    Mouse(window.get()).click(at(window->relayCopyButton(), {13, 13}));
    EXPECT_EQ(QApplication::clipboard()->text(), relayUrl);
    Mouse(window.get()).click(at(window->urlCopyButton(), {13, 13}));
    EXPECT_EQ(QApplication::clipboard()->text(), pageUrl);
    // The one-to-many page shows neither link.
    window->slotMultiCast();
    EXPECT_FALSE(window->relayLinkLabel()->isVisible());
    EXPECT_FALSE(window->relayCopyButton()->isVisible());
    window->slotHomeInfo();
    EXPECT_TRUE(window->relayCopyButton()->isVisible());

    // The service coming up and page changes keep what the relays said.
    EXPECT_TRUE(says(first) && says(second)) << status->text().toStdString();
    window->slotMultiCast();
    EXPECT_TRUE(says(first) && says(second)) << status->text().toStdString();
    window->slotHomeInfo();
    EXPECT_TRUE(says(first) && says(second)) << status->text().toStdString();

    // The first relay is fed (its thread says so): only the second is still said.
    std::thread([&] { window->onRelayStatus(first.toStdString(), true, std::string()); }).join();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !says(first); }, 2000)) << status->text().toStdString();
    EXPECT_TRUE(says(second)) << status->text().toStdString();
    std::thread([&] { window->onRelayStatus(second.toStdString(), true, std::string()); }).join();
    EXPECT_TRUE(QTest::qWaitFor([&] { return status->text().isEmpty(); }, 2000))
        << status->text().toStdString();
    close();
}

// ---- about dialog ----------------------------------------------------------------------------

TEST_F(WindowTest, AboutComesBackWhereItWasLeftAndOnlyTheLeftButtonDragsIt) {
    About* about = window->aboutDialog();
    QPoint left;
    EXPECT_EQ(
        modalDuring(
            [&] { QTest::keyClick(window.get(), Qt::Key_F1); },
            [&](QWidget* modal) {
                EXPECT_EQ(modal, about);
                EXPECT_EQ(about->size(), QSize(520, 290));
                const QPoint start = about->pos();
                Mouse mouse(about);
                mouse.drag(at(about, {15, 270}), at(about, {15, 270}) + QPoint(100, 100), Qt::RightButton);
                EXPECT_EQ(about->pos(), start) << "the right button does not drag";
                mouse.drag(at(about, {15, 270}), at(about, {15, 270}) + QPoint(-60, 40));
                EXPECT_EQ(about->pos(), start + QPoint(-60, 40));
                left = about->pos();
                // Its close button ends the modal run.
                mouse.click(at(about, {about->width() - 30 - 37, about->height() - 20 - 12}));
                EXPECT_FALSE(about->isVisible());
            }),
        QStringLiteral("About:"));
    EXPECT_EQ(modalDuring([&] { QTest::keyClick(window.get(), Qt::Key_F1); },
                          [&](QWidget* modal) {
                              EXPECT_EQ(modal, about);
                              EXPECT_EQ(about->pos(), left);
                          }),
              QStringLiteral("About:"));
    bool versionShown = false;
    for (QLabel* label : about->findChildren<QLabel*>()) versionShown |= label->text() == "版本：v1.8.8.1";
    EXPECT_TRUE(versionShown);
}

}  // namespace

int main(int argc, char** argv) {
    Q_INIT_RESOURCE(lumacast);
    testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    installWindowFontFallback();
    if (!installQtChineseTexts(app)) std::fprintf(stderr, "Qt's Chinese texts are not installed\n");
    return RUN_ALL_TESTS();
}
