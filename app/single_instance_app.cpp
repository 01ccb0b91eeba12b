#include "single_instance_app.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace {

constexpr char kComeForward[] = "come-forward\n";
constexpr int kConnectTimeoutMs = 1000;

QString userTag() {
#ifdef Q_OS_UNIX
    return QString::number(getuid());
#else
    return qEnvironmentVariable("USERNAME");
#endif
}

}  // namespace

SingleInstanceApp::SingleInstanceApp(const QString& mutexName, const QString& windowClassName)
    : mutexName_(mutexName),
      windowClassName_(windowClassName),
      activateExisting_(!windowClassName.isEmpty()) {}

SingleInstanceApp::~SingleInstanceApp() {
    release();
}

QString SingleInstanceApp::instanceName(const QString& baseName) {
    const QString overridden = qEnvironmentVariable("TONVALE_INSTANCE_NAME");
    return (overridden.isEmpty() ? baseName : overridden) + "-" + userTag();
}

QString SingleInstanceApp::lockFilePath(const QString& baseName) {
    return QDir::tempPath() + "/" + instanceName(baseName) + ".lock";
}

int SingleInstanceApp::enter(int argc, char** argv) {
    if (!mutexName_.isEmpty() && !acquire()) {
        if (activateExisting_) {
            // The local socket wants an application object; a plain one needs
            // no display.
            QCoreApplication app(argc, argv);
            notifyRunningCopy();
        }
        return 1;
    }
    const int code = run(argc, argv);
    release();
    return code;
}

bool SingleInstanceApp::acquire() {
    lock_ = std::make_unique<QLockFile>(lockFilePath(mutexName_));
    // A lock whose owner is gone counts as stale at once.
    lock_->setStaleLockTime(0);
    if (lock_->tryLock(0)) {
        return true;
    }
    lock_.reset();
    return false;
}

void SingleInstanceApp::release() {
    server_.reset();
    if (lock_) {
        lock_->unlock();
        lock_.reset();
    }
}

void SingleInstanceApp::notifyRunningCopy() const {
    QLocalSocket socket;
    socket.connectToServer(instanceName(windowClassName_));
    if (!socket.waitForConnected(kConnectTimeoutMs)) {
        return;  // the other copy is still starting or has no window: nothing to raise
    }
    socket.write(kComeForward);
    socket.waitForBytesWritten(kConnectTimeoutMs);
    socket.disconnectFromServer();
}

void SingleInstanceApp::listenForOtherCopies() {
    if (!activateExisting_ || !lock_) {
        return;
    }
    const QString name = instanceName(windowClassName_);
    // Holding the lock makes this copy the only rightful listener, so a socket
    // file left by a killed copy can be removed.
    QLocalServer::removeServer(name);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(name)) {
        server_.reset();
        return;
    }
    QObject::connect(server_.get(), &QLocalServer::newConnection, server_.get(), [this] {
        while (QLocalSocket* socket = server_->nextPendingConnection()) {
            const auto readRequests = [this, socket] {
                while (socket->canReadLine()) {
                    if (socket->readLine() == kComeForward) {
                        comeForward();
                    }
                }
            };
            QObject::connect(socket, &QLocalSocket::readyRead, socket, readRequests);
            QObject::connect(socket, &QLocalSocket::disconnected, socket,
                             &QLocalSocket::deleteLater);
            readRequests();  // what arrived before the connection was taken
        }
    });
}
