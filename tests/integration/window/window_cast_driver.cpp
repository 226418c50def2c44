// Drives cast slot 1 of the real window for the casting test, which runs it under Xvfb in the
// control namespace. Each argument is one press: the code is typed into slot 1's box (after the
// box is cleared), the button is clicked and the driver waits for the slot to settle. One line per
// press on standard error:
//   press N button=TEXT casting_style=0|1 busy_after_click=0|1 ticks=T seconds=S status=TEXT
// where ticks counts a 50 ms timer of the GUI thread while the press ran. "-" stands for an
// unchanged box (a second press of the same code).
#define QTEST_QPA_MOUSE_HANDLING
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>
#include <cstdio>

#include "app/main_widget.h"
#include "app/window_fonts.h"
#include "station/service_texts.h"
#include "station/station.h"

int main(int argc, char** argv) {
    Q_INIT_RESOURCE(lumacast);
    QApplication app(argc, argv);
    installWindowFontFallback();
    StationOptions options;
    options.engine = false;
    Station station(options);
    MainWidget window(station);
    station.start();
    app.installEventFilter(&window);
    window.show();
    if (!QTest::qWaitForWindowExposed(&window) ||
        !QTest::qWaitFor(
            [&] { return window.serviceLabel()->text() != QString::fromUtf8(kServiceStartingText); },
            30000)) {
        std::fprintf(stderr, "window not ready\n");
        return 1;
    }
    std::fprintf(stderr, "service %s\n", window.serviceLabel()->text().toUtf8().constData());
    QLineEdit* box = window.castCodeBox(1);
    QPushButton* button = window.castButton(1);
    if (!box->isVisible() || !button->isVisible()) {
        std::fprintf(stderr, "slot 1 is not shown\n");
        return 1;
    }
    int ticks = 0;
    QTimer heartbeat;
    heartbeat.setInterval(50);
    QObject::connect(&heartbeat, &QTimer::timeout, [&] { ++ticks; });
    for (int i = 1; i < argc; ++i) {
        const QString code = QString::fromLocal8Bit(argv[i]);
        if (code != "-") {
            box->setFocus();
            box->clear();
            QTest::keyClicks(box, code);
        }
        QSignalSpy settled(&window, &MainWidget::castSlotSettled);
        ticks = 0;
        QElapsedTimer clock;
        clock.start();
        heartbeat.start();
        QTest::mouseClick(button, Qt::LeftButton);
        const bool busyAfterClick = window.castSlotBusy(1);
        const bool done = settled.count() > 0 || settled.wait(60000);
        heartbeat.stop();
        std::fprintf(
            stderr,
            "press %d button=%s casting_style=%d busy_after_click=%d ticks=%d seconds=%.2f box=%s "
            "status=%s%s\n",
            i, button->text().toUtf8().constData(),
            button->styleSheet() == QString::fromUtf8(kCastButtonCastingStyle) ? 1 : 0,
            busyAfterClick ? 1 : 0, ticks, clock.elapsed() / 1000.0, box->text().toUtf8().constData(),
            window.controlBar()->statusLabel()->text().toUtf8().constData(), done ? "" : " (not settled)");
        std::fflush(stderr);
    }
    return 0;
}
