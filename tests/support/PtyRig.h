#pragma once
// A pseudo-terminal linked as COM1 in a private port map, and a private lock folder, for
// tests of the serial layer on a real device; with what another program would see of it.

#include "Pty.h"

#include <QString>
#include <QTemporaryDir>
#include <QtTest>

#include <string>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

namespace vt58::test {

struct PtyRig {
    PtyRig()
    {
        QVERIFY(pty.ok());
        QVERIFY(ports.link(1, pty.slavePath()));
    }
    std::string lockDir() const { return locks.path().toStdString(); }
    // The lock file another tool would look for.
    QString lockPath() const
    {
        QString name = QString::fromStdString(pty.slavePath()).mid(5);
        return locks.path() + "/LCK.." + name.replace('/', '_');
    }
    bool exclusiveFlag() const
    {
        int excl = 0;
        return ::ioctl(pty.slaveFd(), TIOCGEXCL, &excl) == 0 && excl != 0;
    }
    // Whether another open of the device could take the flock now.
    bool flockFree() const
    {
        const int fd = ::open(pty.slavePath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0)
            return false;
        const bool free = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
        ::close(fd);
        return free;
    }
    Pty pty;
    PrivatePortMap ports;
    QTemporaryDir locks;
};

} // namespace vt58::test
