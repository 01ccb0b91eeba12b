// A program that allows one running copy per user. A lock file named after the
// program is the mutex (a lock left by a killed copy is taken over); a local
// server of the same name only carries "come forward" from a later copy to the
// running one.
//
// For tests, the environment variable TONVALE_INSTANCE_NAME replaces the name,
// so that copies started by different tests do not see each other.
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
    // it, asks that copy to come forward and returns 1.
    int enter(int argc, char** argv);

    // Everything between taking and releasing the lock; the exit code.
    virtual int run(int argc, char** argv) = 0;

    // The per-user instance name and the files derived from it.
    static QString instanceName(const QString& baseName);
    static QString lockFilePath(const QString& baseName);

    const QString& mutexName() const { return mutexName_; }

  protected:
    // Takes the lock; false when another copy holds it.
    bool acquire();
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
    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};
