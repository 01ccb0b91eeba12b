// Shared pieces of the window's tests: a private current directory, small
// file helpers, and the means to keep copies of the program started by
// different tests from seeing each other: a fresh instance name for a shell in
// the test process, a fresh runtime folder for copies in child processes.
#pragma once

#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

// Makes a fresh temporary directory current for its lifetime.
class ScopedWorkDir {
  public:
    ScopedWorkDir();
    ~ScopedWorkDir();
    QString path() const { return dir_.path(); }
    QString file(const QString& name) const { return dir_.filePath(name); }

  private:
    QString previous_;
    QTemporaryDir dir_;
};

void writeTextFile(const QString& path, const QString& contents);
QString readTextFile(const QString& path);
// The non-blank lines of a file, trimmed.
QStringList contentLines(const QString& path);

// A fresh instance name to give an AppShell made in the test process.
QString useFreshInstanceName();

// A fresh runtime folder (mode 0700) for copies of the program, where they
// meet only each other's lock. With `useHere`, it is also this process's
// XDG_RUNTIME_DIR while it lives, so that a shell in the test process and the
// copies it starts meet.
class RuntimeFolder {
  public:
    explicit RuntimeFolder(bool useHere = false);
    ~RuntimeFolder();
    RuntimeFolder(const RuntimeFolder&) = delete;
    RuntimeFolder& operator=(const RuntimeFolder&) = delete;
    QString path() const { return dir_.path(); }
    // Where the program keeps its lock and its come-forward socket in it.
    QString lockFile() const;
    QString socketFile() const;

  private:
    QTemporaryDir dir_;
    bool useHere_;
    bool hadPrevious_ = false;
    QByteArray previous_;
};

// The environment for a child copy of the program: offscreen, and with
// `runtimeDir` as its XDG_RUNTIME_DIR when one is given.
QProcessEnvironment childEnvironment(const QString& runtimeDir = QString());
