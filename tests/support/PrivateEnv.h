#pragma once
// A private port map, settings folder and lock folder for tests that run the real serial
// layer and settings: set in the environment when the object is made, before any port is opened.

#include <QString>
#include <QTemporaryDir>

#include <string>

namespace vt58::test {

struct PrivateEnv {
    PrivateEnv();
    PrivateEnv(const PrivateEnv&) = delete;
    PrivateEnv& operator=(const PrivateEnv&) = delete;

    QString ports() const { return dir.path() + "/ports"; }
    std::string lock() const { return (dir.path() + "/lock").toStdString(); }
    QTemporaryDir dir;
};

} // namespace vt58::test
