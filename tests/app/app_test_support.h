// Shared pieces of the window's tests: a private current directory, small
// file helpers, and a unique instance name so that copies started by different
// tests never see each other.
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

// A fresh instance name, also set for this process so that an in-process
// shell and the copies it starts share it.
QString useFreshInstanceName();

// The environment for a child copy of the program: offscreen, with the
// current instance name.
QProcessEnvironment childEnvironment();
