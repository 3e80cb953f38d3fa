// The serial layer over real pseudo-terminals: holding a port, line settings, reading,
// writing, a peer that vanishes, a write that cannot complete, and what close gives back.

#include "PtyRig.h"
#include "comm/Global.h"
#include "comm/TermiosSerial.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

using namespace vt58;
using codec::Bytes;
using comm::PortMap;
using comm::TermiosSerial;
using test::PrivatePortMap;
using test::Pty;

namespace {
using Rig = test::PtyRig;

// Another process that holds the slave with a flock or the exclusive flag, or just lives.
class Holder {
public:
    // Nothing takes no hold on the device but still forks, which gives a living process id to put
    // in a lock file.
    enum Kind { Flock, Exclusive, Nothing };
    // Forks a child that takes the hold and then sleeps. Two pipes keep the processes in step: the
    // child writes to one once the hold is in place, and waits on the other until the parent
    // closes its end. The constructor returns after the first signal, so a test can open the port
    // right away.
    Holder(Kind kind, const std::string& device)
    {
        int ready[2], hold[2];
        if (::pipe2(ready, O_CLOEXEC) != 0 || ::pipe2(hold, O_CLOEXEC) != 0)
            return;
        // If the fork fails, nobody writes to the ready pipe; the parent closes its own write end
        // below, reads end of file, and ready() stays false.
        m_pid = ::fork();
        if (m_pid == 0) {
            ::close(ready[0]);
            ::close(hold[1]);
            if (kind != Nothing) {
                // The descriptor is left open on purpose, since a flock lasts as long as the open
                // file behind it. O_NOCTTY keeps the terminal from becoming the child's
                // controlling one.
                const int fd = ::open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
                // Exiting without a byte on the ready pipe is how the child reports failure. _exit
                // is used so that the forked copy does not run the test program's exit handlers or
                // flush its buffers a second time.
                if (fd < 0 || (kind == Flock ? ::flock(fd, LOCK_EX) : ::ioctl(fd, TIOCEXCL)) != 0)
                    ::_exit(1);
            }
            // The read blocks until the parent closes the last write end and then returns 0. That
            // works because the child closed its own copy of hold[1] above; with it open, end of
            // file would not come.
            char c = 1;
            (void)!::write(ready[1], &c, 1);
            (void)!::read(hold[0], &c, 1);
            ::_exit(0);
        }
        ::close(ready[1]);
        ::close(hold[0]);
        // Closing this descriptor is what lets the child go.
        m_release = hold[1];
        char c = 0;
        // One byte means the hold is in place; 0 means the child went away before taking it.
        m_ready = ::read(ready[0], &c, 1) == 1;
        ::close(ready[0]);
    }
    // Closing comes before waiting: the child sleeps until the pipe closes, so the other order
    // would hang. After waitpid the child is gone, and its flock with it.
    ~Holder()
    {
        if (m_release >= 0)
            ::close(m_release);
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    bool ready() const { return m_ready; }
    // Names a live process for as long as the Holder exists, since the destructor is what ends and
    // reaps the child.
    pid_t pid() const { return m_pid; }

private:
    // Stays -1 when no child was made, and the destructor then has nothing to wait for.
    pid_t m_pid = -1;
    int m_release = -1;
    bool m_ready = false;
};

// Writes the process id padded to ten columns and a newline, so 1234 becomes six blanks, the
// digits and the line end. A failed QVERIFY here marks the test as failed but returns from this
// helper alone; the caller goes on.
void writeLockFile(const QString& path, pid_t pid)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(QString("%1\n").arg(pid, 10).toLatin1());
}

// Line settings belong to the terminal and not to a descriptor, so reading them through the rig's
// slave descriptor shows what TermiosSerial has set through its own.
termios attrs(const Pty& pty)
{
    termios t {};
    tcgetattr(pty.slaveFd(), &t);
    return t;
}

// A Modbus RTU read of one register at 3 from station 1, and its answer with the value 5. The last
// two bytes of both are the CRC, low byte first. The bytes 0x03 and 0x0A are ones a terminal in
// its usual mode would act on or change.
const Bytes request { 0x01, 0x03, 0x00, 0x03, 0x00, 0x01, 0x74, 0x0A };
const Bytes reply { 0x01, 0x03, 0x02, 0x00, 0x05, 0x78, 0x47 };
} // namespace

class TstTermiosSerial : public QObject {
    Q_OBJECT
private slots:
    void openHoldsThePortAndCloseGivesItBack()
    {
        Rig r;
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        // A missing lock file gives an empty string, which cannot equal the path, so the
        // comparison fails instead of reading an empty optional.
        QCOMPARE(QString::fromStdString(sio.lockFile(1).value_or("")), r.lockPath());
        QFile lock(r.lockPath());
        QVERIFY(lock.open(QIODevice::ReadOnly));
        // Compares the raw bytes, padding and newline included, so the format of the file is fixed
        // here as well as the process id.
        QCOMPARE(lock.readAll(), QString("%1\n").arg(::getpid(), 10).toLatin1());
        QVERIFY(r.exclusiveFlag());
        QVERIFY(!r.flockFree());

        // The port counts as busy for the object that holds it, and for a second object in the
        // same process, even though the lock file carries that process's own id.
        QCOMPARE(sio.sio_open(1), std::int32_t(TermiosSerial::ErrBusy));
        TermiosSerial second(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(second.sio_open(1), std::int32_t(TermiosSerial::ErrBusy));
        // Without the lock file the flock and the exclusive flag still keep a second opener out.
        QTemporaryDir otherLocks;
        TermiosSerial third(PortMap::fromEnvironment(), otherLocks.path().toStdString());
        QCOMPARE(third.sio_open(1), std::int32_t(TermiosSerial::ErrBusy));
        // The three refused opens must not have removed the lock file of the first.
        QVERIFY(QFile::exists(r.lockPath()));

        QCOMPARE(sio.sio_close(1), 0);
        QVERIFY(!QFile::exists(r.lockPath()));
        QVERIFY(!r.exclusiveFlag());
        QVERIFY(r.flockFree());
        // The port is no longer held, so a second close reports an error.
        QVERIFY(sio.sio_close(1) != 0);
        // The same object that was refused earlier now succeeds, so the failed open left nothing
        // behind in it.
        QCOMPARE(second.sio_open(1), 0);
        QVERIFY(QFile::exists(r.lockPath()));
    }

    void destructionGivesEverythingBack()
    {
        Rig r;
        {
            // The inner scope ends the object's life without sio_close, while the rig stays alive
            // to look at what is left.
            TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
            QCOMPARE(sio.sio_open(1), 0);
            QVERIFY(r.exclusiveFlag());
        }
        QVERIFY(!QFile::exists(r.lockPath()));
        QVERIFY(!r.exclusiveFlag());
        QVERIFY(r.flockFree());
    }

    void anotherProcessHoldingThePort_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("lockFile");
        QTest::addColumn<int>("expected");
        QTest::newRow("flock") << int(Holder::Flock) << false << int(TermiosSerial::ErrBusy);
        // Linux lets a process with administrator rights open a terminal despite its exclusive
        // flag. For this row to pass as root too, the open call's own error is not enough; the
        // flag has to be noticed some other way.
        QTest::newRow("exclusive flag, also against root")
            << int(Holder::Exclusive) << false << int(TermiosSerial::ErrBusy);
        QTest::newRow("lock file of a live process") << int(Holder::Nothing) << true << int(TermiosSerial::ErrBusy);
    }
    void anotherProcessHoldingThePort()
    {
        QFETCH(int, kind);
        QFETCH(bool, lockFile);
        QFETCH(int, expected);
        Rig r;
        Holder holder(Holder::Kind(kind), r.pty.slavePath());
        QVERIFY(holder.ready());
        // Written once the holder runs, because its process id is needed, and before the open that
        // has to find it.
        if (lockFile)
            writeLockFile(r.lockPath(), holder.pid());
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), std::int32_t(expected));
        QVERIFY(!sio.isOpen(1));
        // A failed open leaves another's lock file and flags alone.
        QCOMPARE(QFile::exists(r.lockPath()), lockFile);
        QCOMPARE(r.exclusiveFlag(), kind == Holder::Exclusive);
    }

    void aStaleLockFileIsTakenOver()
    {
        Rig r;
        // Makes a process id that surely belonged to a process and no longer does. The waitpid
        // below matters: until it is reaped, an ended child still has its entry, and its id would
        // look alive.
        pid_t gone = ::fork();
        if (gone == 0)
            ::_exit(0);
        // Has to come before the wait, since waitpid with -1 would wait for whichever child there
        // is.
        QVERIFY(gone > 0);
        ::waitpid(gone, nullptr, 0);
        writeLockFile(r.lockPath(), gone);
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        QFile lock(r.lockPath());
        QVERIFY(lock.open(QIODevice::ReadOnly));
        // The file now names this process, so the old one was replaced and not just ignored.
        QCOMPARE(lock.readAll().trimmed().toInt(), int(::getpid()));
    }

    void anUnwritableLockFolderIsSkipped()
    {
        Rig r;
        // A lock folder that cannot be used is no reason to refuse the port: the open succeeds
        // without a lock file, and the exclusive flag is still set.
        TermiosSerial sio(PortMap::fromEnvironment(), "/nonexistent/lock");
        QCOMPARE(sio.sio_open(1), 0);
        QVERIFY(!sio.lockFile(1));
        QVERIFY(r.exclusiveFlag());
    }

    void devicesThatAreNoSerialPort_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<int>("expected");
        QTest::newRow("missing device") << "/dev/ttyUSB-missing-device" << int(TermiosSerial::ErrOpenFailed);
        // A marker, not a path: the test replaces it with a file in its own temporary folder,
        // whose name is not known when the rows are built.
        QTest::newRow("regular file") << "FILE" << int(TermiosSerial::ErrOpenFailed);
        QTest::newRow("character device that is no tty") << "/dev/null" << int(TermiosSerial::ErrOpenFailed);
    }
    void devicesThatAreNoSerialPort()
    {
        QFETCH(QString, target);
        QFETCH(int, expected);
        Rig r;
        QTemporaryDir files;
        if (target == "FILE") {
            target = files.filePath("plain");
            // Opening for writing is what creates the file; it is closed again at the end of the
            // block.
            QFile f(target);
            QVERIFY(f.open(QIODevice::WriteOnly));
        }
        // The link is made before the port map is read from the environment.
        QVERIFY(r.ports.link(3, target.toStdString()));
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(3), std::int32_t(expected));
        // Port 4 has no link, which is told apart from a link whose target cannot be opened.
        QCOMPARE(sio.sio_open(4), std::int32_t(TermiosSerial::ErrBadPort));
        // No failed open may leave a lock file.
        QVERIFY(QDir(r.locks.path()).isEmpty());
    }

    void everyRateReadsBack_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("speed"); // the termios constant, or 0 where the rate has none
        // Runs in step with comm::BaudTable, index for index: code 12 is B9600 and code 13 is
        // B19200. The loop below goes by the table's size, so a rate added there needs its entry
        // here too, or the index runs past the end of this array.
        const speed_t speeds[] = { B50, B75, B110, B134, B150, B300, B600, B1200, B1800, B2400, B4800, 0, B9600, B19200,
            B38400, B57600, B115200, B230400, B460800, B921600 };
        for (int code = 0; code < int(comm::BaudTable.size()); ++code)
            QTest::addRow("%d", comm::BaudTable[std::size_t(code)]) << code << int(speeds[code]);
    }
    void everyRateReadsBack()
    {
        QFETCH(int, code);
        QFETCH(int, speed);
        Rig r;
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        QCOMPARE(sio.sio_ioctl(1, code, comm::BIT_8), 0);
        // Takes a code in and gives the rate itself back: after code 12 the answer is 9600.
        QCOMPARE(sio.sio_getbaud(1), comm::CodeToBaud(code));
        const termios t = attrs(r.pty);
        // At code 11 there is no constant to compare with, so that row rests on the rate
        // sio_getbaud reports.
        if (speed != 0)
            QCOMPARE(int(cfgetospeed(&t)), speed);
    }

    void modeWordsReadBack_data()
    {
        // The mode is a sum: 3 for 8 data bits, 4 for a second stop bit, 8 for odd parity and 24
        // for even. So 8E2 is 3 + 4 + 24 = 31, and 8O1 is 3 + 8 = 11.
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("twoStop");
        QTest::addColumn<bool>("parity");
        QTest::addColumn<bool>("odd");
        QTest::newRow("8N1") << 3 << false << false << false;
        QTest::newRow("8N2") << 7 << true << false << false;
        QTest::newRow("8O1") << 11 << false << true << true;
        QTest::newRow("8O2") << 15 << true << true << true;
        QTest::newRow("8E1") << 27 << false << true << false;
        QTest::newRow("8E2") << 31 << true << true << false;
    }
    void modeWordsReadBack()
    {
        QFETCH(int, mode);
        QFETCH(bool, twoStop);
        QFETCH(bool, parity);
        QFETCH(bool, odd);
        Rig r;
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        QCOMPARE(sio.sio_ioctl(1, 12, mode), 0);
        const termios t = attrs(r.pty);
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
        QCOMPARE((t.c_cflag & CSTOPB) != 0, twoStop);
        // A pseudo-terminal may drop the parity flag; if it is kept it must be the one asked for.
        if (t.c_cflag & PARENB) {
            // Also catches a parity flag that is set in the rows without parity.
            QVERIFY(parity);
            QCOMPARE((t.c_cflag & PARODD) != 0, odd);
        }
        // CLOCAL ignores the modem lines, so a missing carrier does not matter; CREAD turns the
        // receiver on.
        QCOMPARE(t.c_cflag & (CLOCAL | CREAD), tcflag_t(CLOCAL | CREAD));
        // With ISIG the byte 0x03, the function code in these frames, would count as Ctrl-C; with
        // ICANON input would wait for a line end; with ECHO the peer would get its own bytes back.
        QCOMPARE(t.c_lflag & (ICANON | ECHO | ISIG), tcflag_t(0));
        // Output processing could put a carriage return before each 0x0A, and the request ends in
        // one.
        QCOMPARE(t.c_oflag & OPOST, tcflag_t(0));
        // These would change input bytes: ICRNL turns 0x0D into 0x0A, IXON swallows 0x11 and 0x13,
        // and ISTRIP clears the top bit.
        QCOMPARE(t.c_iflag & (ICRNL | IXON | ISTRIP), tcflag_t(0));
        QCOMPARE(sio.sio_getbaud(1), 9600);
    }

    void badLineParameters_data()
    {
        QTest::addColumn<int>("code");
        QTest::addColumn<int>("mode");
        // Valid codes run from 0 to 19, so -1 and 20 are the nearest ones outside.
        QTest::newRow("baud code below the table") << -1 << 3;
        QTest::newRow("baud code past the table") << 20 << 3;
        // 16 turns odd parity into even but needs the 8 that switches parity on; 3 + 16 = 19 lacks
        // it.
        QTest::newRow("unknown parity") << 12 << (3 | 16);
        QTest::newRow("bits beyond the mode word") << 12 << (3 | 64);
        QTest::newRow("7 data bits") << 12 << 2;
    }
    void badLineParameters()
    {
        QFETCH(int, code);
        QFETCH(int, mode);
        Rig r;
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        // Sets 19200 first, so that there is something to lose. A refused call that had applied
        // its code 12 anyway would read back as 9600 below.
        QCOMPARE(sio.sio_ioctl(1, 13, 3), 0);
        QCOMPARE(sio.sio_ioctl(1, code, mode), std::int32_t(TermiosSerial::ErrBadParameter));
        QCOMPARE(sio.sio_getbaud(1), 19200);
    }

    void modemLinesAndFlowControlOnAPty()
    {
        Rig r;
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        // A pseudo-terminal has no modem lines to switch, yet the calls must report success; the
        // value 2 is refused.
        QCOMPARE(sio.sio_DTR(1, 1), 0);
        QCOMPARE(sio.sio_RTS(1, 1), 0);
        QCOMPARE(sio.sio_DTR(1, 2), std::int32_t(TermiosSerial::ErrBadParameter));
        QCOMPARE(sio.sio_flowctrl(1, comm::FLOW_HW | comm::FLOW_SW), 0);
        QVERIFY(attrs(r.pty).c_cflag & CRTSCTS);
        QVERIFY(attrs(r.pty).c_iflag & IXON);
        QCOMPARE(sio.sio_flowctrl(1, 0), 0);
        QVERIFY(!(attrs(r.pty).c_cflag & CRTSCTS));
        // IXOFF is checked as well, so software flow control must be off in both directions.
        QVERIFY(!(attrs(r.pty).c_iflag & (IXON | IXOFF)));
        QCOMPARE(sio.sio_flowctrl(1, 16), std::int32_t(TermiosSerial::ErrBadParameter));
    }

    void readAndWrite()
    {
        Rig r;
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        QCOMPARE(sio.sio_ioctl(1, 12, 3), 0);
        std::uint8_t buf[1024];
        // No input gives 0 at once, which is different from the negative result for a closed or
        // lost port.
        QCOMPARE(sio.sio_read(1, buf, 1024), 0);

        QCOMPARE(sio.sio_write(1, request.data(), std::int32_t(request.size())), std::int32_t(request.size()));
        // Asks for one byte more than was sent, so that an extra byte, such as a translated line
        // end, would spoil the comparison.
        QCOMPARE(r.pty.read(request.size() + 1, 200), request);

        QVERIFY(r.pty.write(reply));
        Bytes got;
        // QTRY_VERIFY runs the lambda again until it is true or time runs out. Bytes may come in
        // pieces, so they are collected in got over the rounds; max(n, 0) keeps an error code from
        // making a backward range.
        QTRY_VERIFY([&] {
            const std::int32_t n = sio.sio_read(1, buf, 1024);
            got.insert(got.end(), buf, buf + std::max(n, 0));
            return got.size() >= reply.size();
        }());
        QCOMPARE(got, reply);

        // More than one read's worth comes in order, a read at a time.
        Bytes big(3000);
        // Steps through the 256 byte values before it repeats, so control characters are among
        // them and a lost or swapped piece shows up. Index 37 gives 259, stored as 3.
        for (std::size_t i = 0; i < big.size(); ++i)
            big[i] = std::uint8_t(i * 7);
        QVERIFY(r.pty.write(big));
        got.clear();
        QTRY_VERIFY([&] {
            const std::int32_t n = sio.sio_read(1, buf, 1024);
            // A count above the buffer size would make the copy below run past buf. Returning true
            // ends the wait, and the comparison after it then fails on the missing bytes.
            if (n > 1024)
                return true;
            got.insert(got.end(), buf, buf + std::max(n, 0));
            return got.size() >= big.size();
        }());
        QCOMPARE(got, big);
        QCOMPARE(sio.sio_read(1, buf, 1024), 0);
    }

    // What came and was not read is gone after a purge; what comes after is read as ever.
    void aPurgeDropsWhatWasNotRead()
    {
        Rig r;
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.purge(1), std::int32_t(TermiosSerial::ErrBadPort));
        QCOMPARE(sio.sio_open(1), 0);
        QCOMPARE(sio.sio_ioctl(1, 12, 3), 0);
        QVERIFY(r.pty.write(reply));
        // The bytes must have arrived before the purge; otherwise it could run on an empty queue
        // and the reply would turn up afterwards.
        QVERIFY(sio.waitForInput(1, 2000));
        QCOMPARE(sio.purge(1), 0);
        std::uint8_t buf[64];
        QCOMPARE(sio.sio_read(1, buf, 64), 0);
        QVERIFY(r.pty.write(reply));
        QVERIFY(sio.waitForInput(1, 2000));
        // One read may bring just part of the reply, so the test asks for some bytes and not for a
        // full frame.
        QVERIFY(sio.sio_read(1, buf, 64) > 0);
    }

    void waitForInputBlocksUntilBytesCome()
    {
        Rig r;
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        QCOMPARE(sio.sio_ioctl(1, 12, 3), 0);
        QElapsedTimer t;
        t.start();
        QVERIFY(!sio.waitForInput(1, 80));
        // Five milliseconds of slack for timer rounding.
        QVERIFY(t.elapsed() >= 75);
        QVERIFY(r.pty.write(reply));
        t.restart();
        QVERIFY(sio.waitForInput(1, 2000));
        // Well below the 2000 ms limit, so the wait ended because of the bytes and not because
        // time ran out.
        QVERIFY(t.elapsed() < 1000);
        std::uint8_t buf[64];
        QVERIFY(sio.sio_read(1, buf, 64) > 0);
        QVERIFY(!sio.waitForInput(2, 10)); // not open
    }

    void aClosedPortReadsNothingAndTakesNothing()
    {
        Rig r;
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        std::uint8_t buf[16];
        // An odd start value, to show that a failed call leaves the caller's variable alone.
        std::uint32_t timeout = 77;
        QVERIFY(sio.sio_read(1, buf, 16) < 0);
        QVERIFY(sio.sio_write(1, request.data(), 8) < 0);
        QVERIFY(sio.sio_getbaud(1) <= 0);
        QVERIFY(sio.sio_ioctl(1, 12, 3) != 0);
        QVERIFY(sio.sio_GetWriteTimeouts(1, timeout) != 0);
        QCOMPARE(timeout, 77u);
        QVERIFY(sio.sio_close(1) != 0);
        QVERIFY(sio.sio_close(0) != 0);
        // The peer received nothing from the refused write.
        QCOMPARE(r.pty.read(1, 20), Bytes {});
    }

    void writeTimeoutsAreKeptPerPort()
    {
        Rig r;
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        std::uint32_t t = 0;
        QCOMPARE(sio.sio_GetWriteTimeouts(1, t), 0);
        QCOMPARE(t, TermiosSerial::DefaultWriteTimeoutMs);
        QCOMPARE(sio.sio_SetWriteTimeouts(1, 512), 0);
        QCOMPARE(sio.sio_GetWriteTimeouts(1, t), 0);
        QCOMPARE(t, 512u);
    }

    void aVanishedPeerFailsFast()
    {
        Rig r;
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        QCOMPARE(sio.sio_ioctl(1, 12, 3), 0);
        // A long timeout on purpose: a write that waited it out on the dead line would break the
        // 100 ms limit below.
        QCOMPARE(sio.sio_SetWriteTimeouts(1, 5000), 0);
        r.pty.closeMaster();

        QElapsedTimer t;
        t.start();
        std::uint8_t buf[1024];
        // A vanished peer must give an error and not 0, or the caller would take it for a quiet
        // line and go on polling.
        QVERIFY(sio.sio_read(1, buf, 1024) < 0);
        QVERIFY(sio.isLost(1));
        // Once the port is lost, repeated polling has to go on failing without delay; the limit
        // below covers these hundred reads, the write and the rate query together.
        for (int i = 0; i < 100; ++i)
            QVERIFY(sio.sio_read(1, buf, 1024) < 0);
        QVERIFY(sio.sio_write(1, request.data(), std::int32_t(request.size())) < 0);
        QVERIFY(sio.sio_getbaud(1) <= 0);
        QVERIFY2(t.elapsed() < 100, qPrintable(QString::number(t.elapsed())));

        // A lost port is still held until it is closed, and the close has to succeed and remove
        // the lock file.
        QCOMPARE(sio.sio_close(1), 0);
        QVERIFY(!QFile::exists(r.lockPath()));
    }

    void aWriteToAVanishedPeerIsNoticedToo()
    {
        Rig r;
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        QCOMPARE(sio.sio_SetWriteTimeouts(1, 5000), 0);
        r.pty.closeMaster();
        QElapsedTimer t;
        t.start();
        // Here no read comes first, so the write has to find the loss by itself.
        QVERIFY(sio.sio_write(1, request.data(), std::int32_t(request.size())) < 0);
        QVERIFY(sio.isLost(1));
        QVERIFY(t.elapsed() < 100);
    }

    void aWriteThatCannotCompleteEndsAtItsTimeout_data()
    {
        QTest::addColumn<int>("timeoutMs");
        QTest::newRow("200 ms") << 200;
        QTest::newRow("0 ms takes what fits now") << 0;
    }
    void aWriteThatCannotCompleteEndsAtItsTimeout()
    {
        QFETCH(int, timeoutMs);
        Rig r;
        TermiosSerial sio(PortMap::fromEnvironment(), r.lockDir());
        QCOMPARE(sio.sio_open(1), 0);
        QCOMPARE(sio.sio_SetWriteTimeouts(1, std::uint32_t(timeoutMs)), 0);
        // One MiB, far more than a pseudo-terminal buffers while nobody reads, so the write gets
        // stuck partway.
        const Bytes flood(1 << 20, 0x55);
        QElapsedTimer t;
        t.start();
        const std::int32_t n = sio.sio_write(1, flood.data(), std::int32_t(flood.size()));
        const qint64 took = t.elapsed();
        // The result is the number of bytes handed over, a part of the flood and not an error
        // code.
        QVERIFY2(n > 0 && n < std::int32_t(flood.size()), qPrintable(QString::number(n)));
        // For 200 ms this allows 195 to 499. For 0 ms the lower bound always holds, and the write
        // has to be back within 300.
        QVERIFY2(took >= timeoutMs - 5 && took < timeoutMs + 300, qPrintable(QString::number(took)));
        QVERIFY(!sio.isLost(1));
        // What was handed over is there for the reader, and the port still works.
        QCOMPARE(r.pty.read(std::size_t(n) + 1, 500).size(), std::size_t(n));
        // Works because the read above emptied the buffer; with the flood still in it there would
        // be no room.
        QCOMPARE(sio.sio_write(1, request.data(), std::int32_t(request.size())), std::int32_t(request.size()));
        QCOMPARE(r.pty.read(request.size(), 500), request);
    }
};

QTEST_GUILESS_MAIN(TstTermiosSerial)
#include "tst_termios_serial.moc"
