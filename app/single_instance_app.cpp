#include "single_instance_app.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace {

constexpr char kComeForward[] = "come-forward\n";
constexpr int kConnectTimeoutMs = 1000;
// A copy that is making its lock file has it, empty and not yet locked, for
// an instant; an empty unlocked file younger than this is left to it.
constexpr qint64 kCreationGraceMs = 1000;
// How long to keep trying while lock files come and go.
constexpr int kAcquireTimeoutMs = 3000;
constexpr int kRetryPauseMs = 50;

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// Empty when `path` is a folder of this user that no one else may enter.
QString whyNotPrivate(const QString& path) {
    struct stat info {};
    if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
        return path + ": " + systemError(errno);
    }
    if (!S_ISDIR(info.st_mode)) {
        return path + " is not a folder";
    }
    if (info.st_uid != ::geteuid()) {
        return path + " belongs to another user";
    }
    if ((info.st_mode & 07777) != 0700) {
        return path + QString(" has mode %1, not 0700").arg(info.st_mode & 07777, 4, 8, QChar('0'));
    }
    return {};
}

// Clears what is at the lock's path when it is not a regular file (QLockFile
// cannot deal with it: it would wait for ever on a FIFO): an empty folder is
// removed, anything else is reported and left alone. A regular file is for
// QLockFile to look at.
enum class NonFile { None, Cleared, InTheWay };
NonFile clearNonFile(const QString& path, QString* problem) {
    const QByteArray name = QFile::encodeName(path);
    struct stat info {};
    if (::lstat(name.constData(), &info) != 0) {
        if (errno == ENOENT) {
            return NonFile::None;
        }
        *problem = path + ": " + systemError(errno);
        return NonFile::InTheWay;
    }
    if (S_ISREG(info.st_mode)) {
        return NonFile::None;
    }
    if (S_ISDIR(info.st_mode)) {
        if (::rmdir(name.constData()) == 0 || errno == ENOENT) {
            return NonFile::Cleared;
        }
        *problem = (errno == ENOTEMPTY || errno == EEXIST)
                       ? path + " is a folder with files in it where the lock belongs; remove it"
                       : path + ": " + systemError(errno);
        return NonFile::InTheWay;
    }
    *problem = path + " is not a lock file; remove it";
    return NonFile::InTheWay;
}

// Milliseconds since `info` was last modified; negative for a time to come.
qint64 msSinceModified(const struct stat& info) {
    struct timespec now {};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return (qint64(now.tv_sec) - info.st_mtim.tv_sec) * 1000 +
           (now.tv_nsec - info.st_mtim.tv_nsec) / 1000000;
}

enum class Leftover { Cleared, Held, Fresh, InTheWay };

// Looks at a lock file that QLockFile would not take over: a copy that runs
// keeps a flock on its lock file, so a file no one has locked is left over,
// whatever it contains. The flock is also taken before removing the file, as
// QLockFile does, so that two starting copies do not remove each other's lock.
Leftover clearLeftover(const QString& path, QString* problem) {
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOENT) {
            return Leftover::Cleared;
        }
        *problem = path + ": " + systemError(errno);
        return Leftover::InTheWay;
    }
    Leftover result = Leftover::Cleared;
    struct stat opened {};
    struct stat current {};
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode)) {
        result = Leftover::Cleared;  // replaced meanwhile: look again
    } else if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        result = Leftover::Held;
    } else if (::lstat(name.constData(), &current) != 0 || opened.st_ino != current.st_ino ||
               opened.st_dev != current.st_dev) {
        result = Leftover::Cleared;  // replaced meanwhile: look again
    } else if (const qint64 age = msSinceModified(opened);
               opened.st_size == 0 && age >= 0 && age < kCreationGraceMs) {
        result = Leftover::Fresh;
    } else if (::unlink(name.constData()) != 0 && errno != ENOENT) {
        *problem = path + ": " + systemError(errno);
        result = Leftover::InTheWay;
    }
    ::close(fd);
    return result;
}

}  // namespace

SingleInstanceApp::SingleInstanceApp(const QString& mutexName, const QString& windowClassName)
    : mutexName_(mutexName),
      windowClassName_(windowClassName),
      activateExisting_(!windowClassName.isEmpty()) {}

SingleInstanceApp::~SingleInstanceApp() {
    release();
}

SingleInstanceApp::Folder SingleInstanceApp::chooseFolder(const QString& runtimeDir,
                                                          const QString& fallback) {
    if (runtimeDir.startsWith('/') && whyNotPrivate(runtimeDir).isEmpty()) {
        return {runtimeDir, {}};
    }
    const QByteArray name = QFile::encodeName(fallback);
    if (::mkdir(name.constData(), 0700) == 0) {
        // The umask may have taken more than the group's and others' bits.
        ::chmod(name.constData(), 0700);
    } else if (errno != EEXIST) {
        return {{}, "cannot make " + fallback + ": " + systemError(errno)};
    }
    if (const QString why = whyNotPrivate(fallback); !why.isEmpty()) {
        return {{},
                "cannot keep the lock of the running copy safely: " + why +
                    " (another user may have put it there)"};
    }
    return {fallback, {}};
}

SingleInstanceApp::Folder SingleInstanceApp::instanceFolder() {
    return chooseFolder(qEnvironmentVariable("XDG_RUNTIME_DIR"),
                        "/tmp/tonvale-" + QString::number(::geteuid()));
}

QString SingleInstanceApp::lockFilePath(const QString& folder, const QString& name) {
    return folder + "/" + name + ".lock";
}

QString SingleInstanceApp::socketPath(const QString& folder, const QString& name) {
    return folder + "/" + name + ".socket";
}

int SingleInstanceApp::enter(int argc, char** argv) {
    if (!mutexName_.isEmpty()) {
        QString problem;
        switch (acquire(&problem)) {
            case Acquired::Yes:
                break;
            case Acquired::HeldByAnotherCopy:
                if (activateExisting_) {
                    // The local socket wants an application object; a plain
                    // one needs no display.
                    QCoreApplication app(argc, argv);
                    notifyRunningCopy();
                }
                return 1;
            case Acquired::Refused:
                std::fprintf(stderr, "tonvale: %s\n", problem.toLocal8Bit().constData());
                std::fflush(stderr);
                return 1;
        }
    }
    const int code = run(argc, argv);
    release();
    return code;
}

SingleInstanceApp::Acquired SingleInstanceApp::acquire(QString* problem) {
    const Folder folder = instanceFolder();
    if (folder.path.isEmpty()) {
        *problem = folder.problem;
        return Acquired::Refused;
    }
    folder_ = folder.path;
    const QString path = lockFilePath(folder_, mutexName_);
    QElapsedTimer elapsed;
    elapsed.start();
    while (elapsed.elapsed() < kAcquireTimeoutMs) {
        switch (clearNonFile(path, problem)) {
            case NonFile::None:
                break;
            case NonFile::Cleared:
                continue;
            case NonFile::InTheWay:
                return Acquired::Refused;
        }
        auto lock = std::make_unique<QLockFile>(path);
        // A lock whose owner is gone counts as stale at once.
        lock->setStaleLockTime(0);
        if (lock->tryLock(0)) {
            lock_ = std::move(lock);
            return Acquired::Yes;
        }
        if (lock->error() != QLockFile::LockFailedError) {
            *problem = "cannot make the lock file " + path;
            return Acquired::Refused;
        }
        switch (clearLeftover(path, problem)) {
            case Leftover::Cleared:
                break;
            case Leftover::Held:
                return Acquired::HeldByAnotherCopy;
            case Leftover::Fresh:
                QThread::msleep(kRetryPauseMs);
                break;
            case Leftover::InTheWay:
                return Acquired::Refused;
        }
    }
    // Lock files kept coming and going: other copies are starting.
    return Acquired::HeldByAnotherCopy;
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
    socket.connectToServer(socketPath(folder_, windowClassName_));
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
    const QString path = socketPath(folder_, windowClassName_);
    // Holding the lock makes this copy the only rightful listener, so a socket
    // file left by a killed copy can be removed. The folder is the user's
    // alone, so the socket needs no access options of its own.
    QLocalServer::removeServer(path);
    server_ = std::make_unique<QLocalServer>();
    if (!server_->listen(path)) {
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
