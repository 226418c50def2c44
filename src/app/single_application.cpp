#include "app/single_application.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTextStream>
#include <QWidget>

QString SingleApplication::serverNameFor(const QString& executablePath) {
    const QString name = QFileInfo(executablePath).fileName();
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(QString::fromLocal8Bit(runtime)).isDir()) {
        return QDir(QString::fromLocal8Bit(runtime)).filePath(name);
    }
    return name;
}

SingleApplication::SingleApplication(int& argc, char** argv) : QApplication(argc, argv) {
    serverName_ = serverNameFor(QCoreApplication::applicationFilePath());
    probeRunningInstance();
}

void SingleApplication::probeRunningInstance() {
    isRunning_ = false;
    QLocalSocket socket;
    socket.connectToServer(serverName_, QIODevice::ReadWrite);
    if (!socket.waitForConnected(500)) {
        startLocalServer();
        return;
    }
    isRunning_ = true;
    const QStringList args = arguments();
    QTextStream stream(&socket);
    stream << (args.size() >= 2 ? args.last() : QString());
    stream.flush();
    socket.waitForBytesWritten(30000);
    socket.close();
}

void SingleApplication::startLocalServer() {
    localServer_ = new QLocalServer(this);
    connect(localServer_, &QLocalServer::newConnection, this, &SingleApplication::newLocalConnection);
    if (!localServer_->listen(serverName_) &&
        localServer_->serverError() == QAbstractSocket::AddressInUseError) {
        // A name left behind by an instance that did not end cleanly.
        QLocalServer::removeServer(serverName_);
        localServer_->listen(serverName_);
    }
}

void SingleApplication::newLocalConnection() {
    QLocalSocket* socket = localServer_->nextPendingConnection();
    if (socket == nullptr) return;
    socket->waitForReadyRead(1000);  // what the second instance sent is not interpreted
    delete socket;
    if (mainWindow_) {
        mainWindow_->raise();
        mainWindow_->activateWindow();
        mainWindow_->setWindowState((mainWindow_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        mainWindow_->show();
    }
}
