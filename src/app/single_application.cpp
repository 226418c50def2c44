/*
 * Keeps one instance per user. The constructor derives a socket name from the executable's file
 * name and tries to connect to it. If a listener of the same user answers, this process marks
 * itself as running and sends that instance its last argument. Otherwise it becomes the listener,
 * and each later connection from the same user raises the main window.
 */
#include "app/single_application.h"

#include <sys/socket.h>
#include <unistd.h>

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
    // The temp-directory name carries the uid so that users do not share it: /tmp with executable
    // lumacast and uid 1000 gives /tmp/lumacast-1000.
    return QDir(QDir::tempPath()).filePath(name + "-" + QString::number(getuid()));
}

bool SingleApplication::peerIsThisUser(qintptr descriptor) {
    ucred peer{};
    socklen_t length = sizeof peer;
    // A failed getsockopt or a short credential record counts as another user, so the caller falls
    // back to its own server.
    return getsockopt(static_cast<int>(descriptor), SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
           length == sizeof peer && peer.uid == getuid();
}

SingleApplication::SingleApplication(int& argc, char** argv) : QApplication(argc, argv) {
    serverName_ = serverNameFor(QCoreApplication::applicationFilePath());
    probeRunningInstance();
}

void SingleApplication::probeRunningInstance() {
    isRunning_ = false;
    QLocalSocket socket;
    socket.connectToServer(serverName_, QIODevice::ReadWrite);
    // No listener within 500 ms means no instance is running, so this process becomes the
    // listener.
    if (!socket.waitForConnected(500)) {
        startLocalServer();
        return;
    }
    if (!peerIsThisUser(socket.socketDescriptor())) {
        // Another user's listener at our name: not our first instance, and told nothing.
        QTextStream(stderr) << "lumacast: " << serverName_ << " belongs to another user; starting anyway\n";
        socket.abort();
        startLocalServer();
        return;
    }
    isRunning_ = true;
    const QStringList args = arguments();
    QTextStream stream(&socket);
    // Only the last argument goes over; with just the program name, an empty string is sent.
    stream << (args.size() >= 2 ? args.last() : QString());
    stream.flush();
    socket.waitForBytesWritten(30000);
    socket.close();
}

void SingleApplication::startLocalServer() {
    localServer_ = new QLocalServer(this);
    // Only this user may connect (the socket file is the user's alone).
    localServer_->setSocketOptions(QLocalServer::UserAccessOption);
    connect(localServer_, &QLocalServer::newConnection, this, &SingleApplication::newLocalConnection);
    if (!localServer_->listen(serverName_) &&
        localServer_->serverError() == QAbstractSocket::AddressInUseError) {
        // A name left behind by an instance that did not end cleanly.
        QLocalServer::removeServer(serverName_);
        // On the retry after the stale name is removed, the listen result is not checked again.
        localServer_->listen(serverName_);
    }
}

void SingleApplication::newLocalConnection() {
    QLocalSocket* socket = localServer_->nextPendingConnection();
    if (socket == nullptr) return;
    const bool ours = peerIsThisUser(socket->socketDescriptor());
    if (ours) socket->waitForReadyRead(1000);  // what the second instance sent is not interpreted
    delete socket;
    if (!ours) return;  // another user's process does not raise our window
    if (mainWindow_) {
        mainWindow_->raise();
        mainWindow_->activateWindow();
        // Only the minimized bit is cleared, so a maximized or full-screen state stays as it was.
        mainWindow_->setWindowState((mainWindow_->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        mainWindow_->show();
    }
}
