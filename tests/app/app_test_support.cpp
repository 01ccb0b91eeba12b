#include "app_test_support.h"

#include <QDir>
#include <QFile>
#include <QUuid>

#include "app/app_shell.h"

ScopedWorkDir::ScopedWorkDir() : previous_(QDir::currentPath()) {
    QDir::setCurrent(dir_.path());
}

ScopedWorkDir::~ScopedWorkDir() {
    QDir::setCurrent(previous_);
}

void writeTextFile(const QString& path, const QString& contents) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write(contents.toUtf8());
    }
}

QString readTextFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

QStringList contentLines(const QString& path) {
    QStringList lines;
    for (const QString& line : readTextFile(path).split('\n')) {
        if (!line.trimmed().isEmpty()) {
            lines.append(line.trimmed());
        }
    }
    return lines;
}

QString useFreshInstanceName() {
    return "TonvaleTest-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
}

RuntimeFolder::RuntimeFolder(bool useHere) : useHere_(useHere) {
    QFile::setPermissions(dir_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    if (useHere_) {
        hadPrevious_ = qEnvironmentVariableIsSet("XDG_RUNTIME_DIR");
        previous_ = qgetenv("XDG_RUNTIME_DIR");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(dir_.path()));
    }
}

RuntimeFolder::~RuntimeFolder() {
    if (!useHere_) {
        return;
    }
    if (hadPrevious_) {
        qputenv("XDG_RUNTIME_DIR", previous_);
    } else {
        qunsetenv("XDG_RUNTIME_DIR");
    }
}

QString RuntimeFolder::lockFile() const {
    return SingleInstanceApp::lockFilePath(path(), AppShell::kWindowClassName);
}

QString RuntimeFolder::socketFile() const {
    return SingleInstanceApp::socketPath(path(), AppShell::kWindowClassName);
}

QProcessEnvironment childEnvironment(const QString& runtimeDir) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    if (!runtimeDir.isEmpty()) {
        environment.insert("XDG_RUNTIME_DIR", runtimeDir);
    }
    return environment;
}
