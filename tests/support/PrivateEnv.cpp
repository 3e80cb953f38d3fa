/*
 * Makes the three folders in a temporary directory and points the port map and settings variables
 * at two of them.
 */
#include "PrivateEnv.h"

#include <QDir>

namespace vt58::test {

PrivateEnv::PrivateEnv()
{
    QDir(dir.path()).mkpath("ports");
    QDir(dir.path()).mkpath("config");
    QDir(dir.path()).mkpath("lock");
    qputenv("VT58_PORT_MAP", ports().toUtf8());
    qputenv("XDG_CONFIG_HOME", (dir.path() + "/config").toUtf8());
}

} // namespace vt58::test
