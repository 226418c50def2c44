// The application object that keeps the program to one running instance per executable and user: a
// second start hands its last argument to the first through a local socket and ends. Either end
// deals only with a process of its own user (the socket's peer credentials), so that another
// user's process can neither pose as the first instance nor reach it.
#pragma once

#include <QApplication>
#include <QLocalServer>
#include <QPointer>
#include <QString>
#include <QWidget>

class SingleApplication : public QApplication {
    Q_OBJECT

  public:
    SingleApplication(int& argc, char** argv);

    bool isRunning() const { return isRunning_; }
    void setMainWindow(QWidget* window) { mainWindow_ = window; }
    const QString& serverName() const { return serverName_; }

    // The local server's name: the executable's file name, inside the user's runtime directory
    // when there is one; otherwise in the temporary directory, which every user shares, with the
    // user id after it ("lumacast-1000"), so that two users of one machine never meet.
    static QString serverNameFor(const QString& executablePath);
    // Whether the process at the other end of a connected local socket runs as this user.
    static bool peerIsThisUser(qintptr descriptor);

  private slots:
    void newLocalConnection();

  private:
    void probeRunningInstance();
    void startLocalServer();

    QPointer<QWidget> mainWindow_;
    bool isRunning_ = false;
    QLocalServer* localServer_ = nullptr;
    QString serverName_;
};
