// A program that allows one running copy per user. A lock file named after the
// program is the mutex; a local server of the same name only carries "come
// forward" from a later copy to the running one.
//
// Both live in one fixed folder per user, whatever TMPDIR says: the user's
// runtime folder ($XDG_RUNTIME_DIR) when it is a folder of this user with mode
// 0700, else /tmp/tonvale-<uid>, made with mode 0700 and used only while it
// stays a folder of this user with that mode. Another user could have put
// something at that path; then the program does not run (one line on standard
// error, exit code 1).
//
// A lock that no living copy holds is taken over, whatever it contains: the
// running copy keeps a flock on its lock file, so a file nobody has locked is
// left over (an empty or damaged file, or one of a killed copy). An empty
// folder at the lock's path is removed; anything else there is reported and
// left alone.
#pragma once

#include <QString>
#include <memory>

class QLocalServer;
class QLockFile;

class SingleInstanceApp {
  public:
    // `mutexName` names the lock; `windowClassName`, when not empty, asks a
    // later copy to bring this copy's window forward.
    SingleInstanceApp(const QString& mutexName, const QString& windowClassName);
    virtual ~SingleInstanceApp();
    SingleInstanceApp(const SingleInstanceApp&) = delete;
    SingleInstanceApp& operator=(const SingleInstanceApp&) = delete;

    // The entry logic: takes the lock and runs, or, when another copy holds
    // it, asks that copy to come forward and returns 1. Also returns 1, after
    // one line on standard error, when no lock can be taken safely.
    int enter(int argc, char** argv);

    // Everything between taking and releasing the lock; the exit code.
    virtual int run(int argc, char** argv) = 0;

    // The folder for the lock and the socket, or why there is none.
    struct Folder {
        QString path;     // empty when there is no safe folder
        QString problem;  // why, for the user
    };
    // `runtimeDir` when it is a folder of this user with mode 0700; else
    // `fallback`, made with mode 0700 if missing, when it is such a folder.
    static Folder chooseFolder(const QString& runtimeDir, const QString& fallback);
    // The same for this process: $XDG_RUNTIME_DIR, else /tmp/tonvale-<uid>.
    static Folder instanceFolder();

    static QString lockFilePath(const QString& folder, const QString& name);
    static QString socketPath(const QString& folder, const QString& name);

    const QString& mutexName() const { return mutexName_; }

  protected:
    enum class Acquired { Yes, HeldByAnotherCopy, Refused };
    // Takes the lock. On Refused, `problem` says why (for the user).
    Acquired acquire(QString* problem);
    void release();
    // Asks the copy that holds the lock to come forward. Needs a Qt
    // application object.
    void notifyRunningCopy() const;
    // Starts listening for later copies (after the application object exists);
    // each request calls `comeForward` on this thread.
    void listenForOtherCopies();
    virtual void comeForward() = 0;

  private:
    QString mutexName_;
    QString windowClassName_;
    bool activateExisting_;
    QString folder_;  // fixed by acquire
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};
