#include "app/update_question_box.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QThread>

namespace {

bool showUpdateQuestion(const UpdateQuestion& question) {
    QMessageBox box(QMessageBox::Question, QString::fromStdString(question.title),
                    QString::fromStdString(question.text), QMessageBox::Yes | QMessageBox::No);
    // The notes come from the update host: shown as text, never as markup with links.
    box.setTextFormat(Qt::PlainText);
    box.setWindowFlag(Qt::WindowStaysOnTopHint);
    return box.exec() == QMessageBox::Yes;
}

}  // namespace

bool askUpdateQuestion(const UpdateQuestion& question) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return false;
    // A blocking queued call from the GUI thread to itself would never return.
    if (QThread::currentThread() == app->thread()) return showUpdateQuestion(question);
    bool yes = false;
    const bool delivered = QMetaObject::invokeMethod(
        app, [&question] { return showUpdateQuestion(question); }, Qt::BlockingQueuedConnection, &yes);
    return delivered && yes;
}

void endEventLoopWith(int exitCode) {
    QCoreApplication* app = QCoreApplication::instance();
    if (app == nullptr) return;
    QMetaObject::invokeMethod(
        app, [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}
