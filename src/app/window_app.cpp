#include "app/window_app.h"

#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QApplication>
#include <QCoreApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <memory>

#include "app/main_widget.h"
#include "app/single_application.h"
#include "app/update_question_box.h"
#include "app/window_fonts.h"
#include "app/window_language.h"
#include "station/station.h"

namespace {

int signalPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] ssize_t n = write(signalPipe[1], &byte, 1);
}

// A question open in an event loop of its own (an update, a new viewer, the about box) keeps the
// program running after its window closed: each is answered No (rejected) first, the innermost
// first.
void rejectOpenQuestions() {
    constexpr int kMostNested = 16;
    for (int i = 0; i < kMostNested; ++i) {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog) return;
        dialog->reject();
    }
}

// SIGINT and SIGTERM become a close of the window on the GUI thread (a signal handler may only
// write to a pipe).
void closeWindowOnStopSignals(QWidget* window) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) return;
    auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, window);
    QObject::connect(notifier, &QSocketNotifier::activated, window, [window] {
        char byte;
        [[maybe_unused]] ssize_t n = read(signalPipe[0], &byte, 1);
        rejectOpenQuestions();
        window->close();
    });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int runWindowApp(int argc, char** argv) {
    Q_INIT_RESOURCE(lumacast);
    QCoreApplication::addLibraryPath("./plugins");
    signal(SIGPIPE, SIG_IGN);
    SingleApplication app(argc, argv);
    QCoreApplication::setAttribute(Qt::AA_DontCreateNativeWidgetSiblings);
    if (app.isRunning()) return 0;
    installWindowFontFallback();
    installQtChineseTexts(app);
    StationOptions options;
    options.updateUser.ask = askUpdateQuestion;
    options.updateUser.quit = endEventLoopWith;
    options.canAskViewers = true;  // the window asks the person about new viewers
    Station station(options);
    auto window = std::make_unique<MainWidget>(station);
    station.start();
    app.setMainWindow(window.get());
    app.installEventFilter(window.get());
    closeWindowOnStopSignals(window.get());
    window->show();
    const int result = app.exec();
    // The station's threads report to the window: they end before the window goes.
    station.stop();
    window.reset();
    return result;
}
