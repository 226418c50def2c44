// The application object that keeps the program to one running instance per executable: a second
// start hands its last argument to the first through a local socket and ends.
#pragma once

#include <QApplication>
#include <QLocalServer>
#include <QPointer>
#include <QString>

class SingleApplication : public QApplication {
    Q_OBJECT

  public:
    SingleApplication(int& argc, char** argv);

    bool isRunning() const { return isRunning_; }
    void setMainWindow(QWidget* window) { mainWindow_ = window; }
    const QString& serverName() const { return serverName_; }

    // The local server's name: the executable's file name, inside the user's runtime directory
    // when there is one (so that two users of one machine never meet).
    static QString serverNameFor(const QString& executablePath);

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
