#include "app_test_support.h"

#include <QDir>
#include <QFile>
#include <QUuid>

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
    const QString name = "TonvaleTest-" + QUuid::createUuid().toString(QUuid::Id128).left(12);
    qputenv("TONVALE_INSTANCE_NAME", name.toUtf8());
    return name;
}

QProcessEnvironment childEnvironment() {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("QT_QPA_PLATFORM", "offscreen");
    environment.insert("TONVALE_INSTANCE_NAME", qEnvironmentVariable("TONVALE_INSTANCE_NAME"));
    return environment;
}
