#pragma once
// Where a vt58ctl end-to-end test runs: a private port map and settings folder for its life.

#include "Pty.h"

#include <QString>
#include <QTemporaryDir>
#include <QtGlobal>

namespace vt58::test {

struct Site {
    Site() { qputenv("XDG_CONFIG_HOME", config.path().toUtf8()); }
    QString file(const QString& name) const { return files.filePath(name); }
    QString mapPath() const { return QString::fromStdString(map.path()); }
    QTemporaryDir config;
    QTemporaryDir files;
    PrivatePortMap map;
};

} // namespace vt58::test
