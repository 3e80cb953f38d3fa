// The simulator process on its pseudo-terminal, driven through the tool's own serial layer and
// codec: framing, rate matching, pacing, faults, unplugging, publishing and its command line.

#include "CpuWait.h"
#include "Hex.h"
#include "SimProcess.h"
#include "codec/Module1.h"
#include "comm/Global.h"
#include "comm/SerialLayer.h"
#include "comm/TermiosSerial.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace vt58;
using codec::Bytes;
using comm::PortMap;
using comm::TermiosSerial;
using test::SimProcess;

// Runs the simulator as a child process and checks what it puts on its pseudo-terminal, in its log
// and in the port-map folder. A test starts a SimProcess, then talks to it either through Line,
// which follows the published COM link with the project's serial layer, or through RawLine, which
// opens the terminal path itself. The simulator has to be up before a line is opened, because it
// publishes the link. The tests share one map folder and the environment set in init, and cleanup
// clears published links between them. Tests that start a plain QProcess take the program's path
// from VT58_SIM.
Q_DECLARE_METATYPE(Bytes)

namespace {
using vt58::test::framed;
using vt58::test::hex;
// Replies are compared as hex text, so a failed QCOMPARE prints the bytes of both sides, and an
// empty reply equals an empty QByteArray.
QByteArray show(const Bytes& b)
{
    return QByteArray::fromStdString(codec::GetHEXString(b));
}

// A burst as it arrives, with when each piece came (ms after the request went out).
struct Burst {
    Bytes bytes;
    // One entry per successful read, not per byte, and in step with sizes. Both lists are empty
    // when nothing arrived, so check the bytes before calling first() or last().
    QList<qint64> at;
    QList<int> sizes;
};

// The tool's serial layer on a private port map and a private lock folder.
struct Line {
    explicit Line(const QString& map)
        : serial(PortMap::fromDirectory(map.toStdString()), locks.path().toStdString())
    {
    }
    // Closes whatever port open() was last asked for, which also lets a test hang up the line just
    // by ending a block.
    ~Line() { serial.sio_close(port); }
    bool open(int com, int rate, int mode = comm::BIT_8 | comm::STOP_1 | comm::P_NONE)
    {
        // Stored before the calls that can fail, so the destructor closes the port even when it
        // opened but the rate could not be set.
        port = com;
        return serial.sio_open(com) == 0 && serial.sio_ioctl(com, comm::BaudToCode(rate), mode) == 0;
    }
    // Sends the request and collects until quietMs pass without a byte, or totalMs in all.
    Burst exchange(const Bytes& request, int quietMs = 200, int totalMs = 3000)
    {
        // An empty request sends nothing and only listens, which is how injected bytes, noise and
        // stale replies are collected.
        if (!request.empty())
            serial.sio_write(port, request.data(), std::int32_t(request.size()));
        Burst b;
        // The clock starts after the write returns, so the times in the burst count from the end
        // of the sending call.
        QElapsedTimer total;
        total.start();
        qint64 last = 0;
        // Until the first byte comes only totalMs limits the wait; quietMs counts from the last
        // byte received. A reply delayed by 300 ms is therefore still caught with a quietMs of
        // 200, while an unanswered request costs the full totalMs.
        while (total.elapsed() < totalMs && (b.bytes.empty() || total.elapsed() - last < quietMs)) {
            serial.waitForInput(port, 5);
            std::uint8_t buf[4096];
            const int n = serial.sio_read(port, buf, sizeof buf);
            // Zero and negative results are treated alike: the loop goes on until a time limit
            // ends it, so a lost port shows up here only as missing bytes.
            if (n > 0) {
                b.bytes.insert(b.bytes.end(), buf, buf + n);
                last = total.elapsed();
                b.at << last;
                b.sizes << n;
            }
        }
        return b;
    }
    // Must stay declared before serial: members are built in this order and the serial layer is
    // given this folder's path. In reverse, serial is destroyed while the folder still exists.
    QTemporaryDir locks;
    TermiosSerial serial;
    int port = 0;
};

// A plain open of the terminal, the rate set through termios2 (BOTHER rates included).
struct RawLine {
    RawLine(const QString& path, unsigned rate)
    {
        // O_NOCTTY keeps the terminal from becoming the test's controlling terminal, and
        // O_NONBLOCK lets a read with nothing waiting return at once.
        fd = ::open(path.toLocal8Bit().constData(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        termios2 t {};
        // Leaves ok false on either failure, so callers have to check ok before they use the line.
        if (fd < 0 || ioctl(fd, TCGETS2, &t) != 0)
            return;
        t.c_iflag = 0;
        t.c_oflag = 0;
        // Raw mode without echo: with ECHO on, the terminal would send each reply back to the
        // simulator as if it were a new request.
        t.c_lflag = 0;
        t.c_cflag = CS8 | CREAD | CLOCAL | BOTHER;
        // With BOTHER in c_cflag the kernel takes the speed from these two fields as a plain
        // number, so 43000 works as well as 9600.
        t.c_ispeed = t.c_ospeed = rate;
        ok = ioctl(fd, TCSETS2, &t) == 0;
    }
    ~RawLine()
    {
        if (fd >= 0)
            ::close(fd);
    }
    // Unlike Line::exchange this waits out the whole of waitMs even after a complete reply, so
    // each call also leaves a silence on the line before the next one. A short or failed write
    // gives an empty result.
    Bytes exchange(const Bytes& request, int waitMs = 500)
    {
        if (::write(fd, request.data(), request.size()) != ssize_t(request.size()))
            return {};
        Bytes got;
        QElapsedTimer t;
        t.start();
        while (t.elapsed() < waitMs) {
            pollfd p { fd, POLLIN, 0 };
            if (poll(&p, 1, 10) > 0) {
                std::uint8_t buf[256];
                const ssize_t n = ::read(fd, buf, sizeof buf);
                if (n > 0)
                    got.insert(got.end(), buf, buf + n);
            }
        }
        return got;
    }
    int fd = -1;
    bool ok = false;
};

// Asks station 1 for two registers starting at 0x28, the two channel readings. The reply carries
// four data bytes, in tenths: 00 FD is 253, or 25.3, and 01 09 is 265, or 26.5. With the two CRC
// bytes it is nine bytes long.
const Bytes readChannels = framed("01 03 00 28 00 02");
const Bytes channelsReply = framed("01 03 04 00 FD 01 09");
} // namespace

class TstSimLine : public QObject {
    Q_OBJECT
private slots:
    // Qt Test calls this before each test function and each data row. Child processes inherit
    // these variables when they start, so the simulator publishes into the temporary folder and
    // keeps away from the user's own settings folder.
    void init()
    {
        QVERIFY(m_map.isValid() && m_config.isValid());
        qputenv("VT58_PORT_MAP", m_map.path().toUtf8());
        qputenv("XDG_CONFIG_HOME", m_config.path().toUtf8());
    }
    void cleanup()
    {
        // QDir::System is needed because a COM link leads to a terminal device or, after a kill,
        // to nothing, and QDir::Files alone lists neither. A link left here would be in the way of
        // a later test on the same number.
        for (const QString& name : QDir(m_map.path()).entryList(QDir::System | QDir::Files))
            QFile::remove(m_map.path() + "/" + name);
    }

    void probeAndReadingsThroughTheToolsLayer()
    {
        SimProcess sim({ "--com", "3" }, m_map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        QCOMPARE(QFileInfo(m_map.path() + "/COM3").symLinkTarget(), sim.ttyPath());
        Line line(m_map.path());
        QVERIFY(line.open(3, 9600));
        // Reads registers 0 to 4 through station 0. In the reply register 1 holds the address, 1,
        // and register 3 holds the baud code, 5, which is the default 9600 line.
        QCOMPARE(show(line.exchange(hex("00 03 00 00 00 05 84 18")).bytes),
            show(framed("00 03 0A 00 00 00 01 00 00 00 05 00 00")));
        QCOMPARE(show(line.exchange(readChannels).bytes), show(channelsReply));
        QCOMPARE(sim.command("set ch1 -12.5"), QString("ok set ch1 -12.5"));
        QCOMPARE(sim.command("set offset2 -1"), QString("ok set offset2 -1"));
        // Readings are signed tenths: -12.5 is -125, or FF 83. The offset of -1 takes 10 tenths
        // from channel 2, so 265 becomes 255, or 00 FF.
        QCOMPARE(show(line.exchange(readChannels).bytes), show(framed("01 03 04 FF 83 00 FF")));
        QVERIFY(sim.log().contains("RX 00 03 00 00 00 05 84 18"));
        QVERIFY(sim.log().contains("TX 01 03 04 FF 83 00 FF"));
    }

    void rateMatching_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("answered");
        const int n81 = comm::BIT_8 | comm::STOP_1 | comm::P_NONE;
        QTest::newRow("own rate") << QStringList {} << 9600 << n81 << true;
        QTest::newRow("twice the rate") << QStringList {} << 19200 << n81 << false;
        QTest::newRow("half the rate") << QStringList {} << 4800 << n81 << false;
        QTest::newRow("7200, a BOTHER rate") << QStringList {} << 7200 << n81 << false;
        // Only the rate decides whether the module hears a request; a different parity or stop
        // setting on the terminal still gets the normal reply.
        QTest::newRow("even parity not matched")
            << QStringList {} << 9600 << (comm::BIT_8 | comm::STOP_1 | comm::P_EVEN) << true;
        QTest::newRow("two stop bits not matched")
            << QStringList {} << 9600 << (comm::BIT_8 | comm::STOP_2 | comm::P_NONE) << true;
        // --baud takes either a code or a rate: 11 is the code for 115200, while the next rows
        // give 300 as the rate itself.
        QTest::newRow("module at 115200") << QStringList { "--baud", "11" } << 115200 << n81 << true;
        QTest::newRow("module at 300") << QStringList { "--baud", "300" } << 300 << n81 << true;
        QTest::newRow("module at 300, line at 600") << QStringList { "--baud", "300" } << 600 << n81 << false;
    }
    void rateMatching()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(int, rate);
        QFETCH(int, mode);
        QFETCH(bool, answered);
        SimProcess sim(simArgs + QStringList { "--com", "4" }, m_map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        Line line(m_map.path());
        QVERIFY(line.open(4, rate, mode));
        // At 300 bit/s a ten-bit character takes 33 ms, so the nine-byte reply alone needs 300 ms
        // and the limit is raised. The gaps between characters stay well under the 200 ms of quiet
        // that end the collection.
        const Bytes got = line.exchange(readChannels, 200, rate == 300 ? 3000 : 1000).bytes;
        QCOMPARE(show(got), answered ? show(channelsReply) : QByteArray());
        // The request is logged even when the rates differ, so silence in those rows comes from
        // the rate check and not from a request that never arrived.
        QVERIFY(sim.waitForLog("RX " + QString(show(readChannels))));
        QCOMPARE(sim.log().contains("not heard"), !answered);
    }

    void botherRateOfTheModule()
    {
        // 43000 and 56000 are the module's own rates that no standard Bxxx constant names.
        SimProcess sim({ "--baud", "43000" }, m_map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        {
            // 38400 is the closest standard rate to 43000 and must still count as a mismatch. The
            // block closes this descriptor before the terminal is opened again at the right rate.
            RawLine raw(sim.ttyPath(), 38400);
            QVERIFY(raw.ok);
            QCOMPARE(show(raw.exchange(readChannels)), QByteArray());
        }
        RawLine raw(sim.ttyPath(), 43000);
        QVERIFY(raw.ok);
        QCOMPARE(show(raw.exchange(readChannels)), show(channelsReply));
    }

    void lengthAndSilenceFrameRequests()
    {
        SimProcess sim({}, m_map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        RawLine raw(sim.ttyPath(), 9600);
        QVERIFY(raw.ok);
        // Two requests in one write: each is taken by its length and answered in turn.
        Bytes two = readChannels;
        // Reads register 3, the baud code; the reply's data 00 05 is the default code 5.
        const Bytes baud = hex("01 03 00 03 00 01 74 0A");
        two.insert(two.end(), baud.begin(), baud.end());
        Bytes expected = channelsReply;
        const Bytes baudReply = hex("01 03 02 00 05 78 47");
        expected.insert(expected.end(), baudReply.begin(), baudReply.end());
        QCOMPARE(show(raw.exchange(two)), show(expected));
        // An unknown function ends by silence and gets exception 1.
        QCOMPARE(show(raw.exchange(framed("01 2B 0E 01 00"))), show(framed("01 AB 01")));
        // Noise then a gap: the noise is dropped, the module is still in step.
        QCOMPARE(show(raw.exchange(hex("55 AA 01"))), QByteArray());
        // The exchange above waited its full 500 ms after the noise, and that silence is what lets
        // this request start a new frame.
        QCOMPARE(show(raw.exchange(baud)), show(baudReply));
    }

    void timing_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<int>("rate");
        QTest::addColumn<int>("firstAtLeast");
        QTest::addColumn<int>("spreadAtLeast");
        QTest::addColumn<int>("spreadBelow");
        // 9 reply bytes of 10 bits at 1200 bit/s take 75 ms on the wire.
        QTest::newRow("paced at 1200") << QStringList { "--baud", "1200" } << 1200 << 0 << 55 << 400;
        // The module is still at 1200 bit/s, but without pacing the whole reply has to arrive
        // within 20 ms instead of about 75.
        QTest::newRow("no pacing") << QStringList { "--baud", "1200", "--no-pacing" } << 1200 << 0 << 0 << 20;
        // 11 bits a character with parity and 1.5 stop bits: 9 bytes of 11.5 bits are 86 ms.
        QTest::newRow("parity and 1.5 stop bits slow it")
            << QStringList { "--baud", "1200", "--parity", "odd", "--stop", "1" } << 1200 << 0 << 70 << 400;
        // With --delay and --turnaround the wait falls before the first byte, so the lower bound
        // is on its arrival. With --split it falls inside the reply, so the lower bound is on the
        // spread.
        QTest::newRow("late answer") << QStringList { "--delay", "300" } << 9600 << 290 << 0 << 100;
        QTest::newRow("turnaround") << QStringList { "--turnaround", "150" } << 9600 << 140 << 0 << 100;
        QTest::newRow("split in two") << QStringList { "--split", "150" } << 9600 << 0 << 140 << 400;
    }
    void timing()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(int, rate);
        QFETCH(int, firstAtLeast);
        QFETCH(int, spreadAtLeast);
        QFETCH(int, spreadBelow);
        SimProcess sim(simArgs + QStringList { "--com", "5" }, m_map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        Line line(m_map.path());
        QVERIFY(line.open(5, rate));
        // Both counters are running totals, so the reading taken before the exchange is subtracted
        // afterwards to get the waiting during this exchange only.
        const double waitedBefore = test::waitedForCpuMs() + test::processWaitedForCpuMs(sim.pid());
        // The quiet limit of 300 ms has to exceed the 150 ms gap of the split row, or the
        // collection would end after the first half.
        const Burst b = line.exchange(readChannels, 300);
        // A first byte seen late, by the simulator's pacing or by this reader, shortens the
        // spread by as long as either waited for a processor, and by no more.
        const double waited = test::waitedForCpuMs() + test::processWaitedForCpuMs(sim.pid()) - waitedBefore;
        // Has to come before the timing checks: a failed comparison leaves the function, so an
        // empty burst never reaches b.at.first().
        QCOMPARE(show(b.bytes), show(channelsReply));
        QVERIFY2(b.at.first() >= firstAtLeast, qPrintable(QString::number(b.at.first())));
        const qint64 spread = b.at.last() - b.at.first();
        // The spread runs from the first read to the last, so it misses the first character's
        // time: at 1200 bit/s eight of the nine characters give 67 ms, against a bound of 55.
        // Waiting for a processor is credited to the lower bound only; the upper bound takes the
        // spread as measured.
        QVERIFY2(spread + waited >= spreadAtLeast && spread < spreadBelow,
            qPrintable(QString("%1 (waited for a processor %2 ms)").arg(spread).arg(waited)));
    }

    void faults_data()
    {
        QTest::addColumn<QStringList>("simArgs");
        QTest::addColumn<QString>("check");
        QTest::newRow("drop all") << QStringList { "--drop", "100" } << "silence";
        QTest::newRow("bad CRC on all") << QStringList { "--bad-crc", "100" } << "badcrc";
        // Pacing has to be off: 3000 characters of ten bits at 9600 bit/s would take 3125 ms, more
        // than the 3000 ms that exchange() allows in all.
        QTest::newRow("flood of 3000") << QStringList { "--flood", "3000", "--no-pacing" } << "flood";
        QTest::newRow("exception 4") << QStringList { "--exception", "4" } << "exception";
        QTest::newRow("short read") << QStringList { "--short" } << "short";
    }
    void faults()
    {
        QFETCH(QStringList, simArgs);
        QFETCH(QString, check);
        SimProcess sim(simArgs + QStringList { "--com", "6", "--seed", "1" }, m_map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        Line line(m_map.path());
        QVERIFY(line.open(6, 9600));
        const Bytes got = line.exchange(readChannels).bytes;
        if (check == "silence") {
            QCOMPARE(show(got), QByteArray());
            QVERIFY(sim.log().contains("dropped on purpose"));
        } else if (check == "badcrc") {
            QCOMPARE(got.size(), channelsReply.size());
            // The length and the first seven bytes are those of the normal reply, so the fault is
            // confined to the two CRC bytes.
            QVERIFY(!codec::CheckCRC(got, std::int16_t(got.size())));
            QCOMPARE(show(Bytes(got.begin(), got.end() - 2)), show(hex("01 03 04 00 FD 01 09")));
        } else if (check == "flood") {
            QCOMPARE(got.size(), std::size_t(3000));
            // One request only: the next one is answered again.
            QCOMPARE(show(line.exchange(readChannels).bytes), show(channelsReply));
        } else if (check == "exception") {
            // An exception reply repeats the function code with its top bit set, 03 becoming 83,
            // followed by the exception number.
            QCOMPARE(show(got), show(framed("01 83 04")));
        } else {
            // The short reply is well formed, with a matching byte count of 02 and a valid CRC,
            // but carries one register where two were asked for. Only a reader that compares the
            // count with its request will notice.
            QCOMPARE(show(got), show(framed("01 03 02 00 FD")));
        }
    }

    void injectNoiseAndFloodAtRunTime()
    {
        SimProcess sim({ "--com", "7", "--no-pacing" }, m_map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        // Nothing goes on a line that no program has open, so the first opener finds no stale bytes.
        QVERIFY(sim.command("inject 01 02").startsWith("error: nothing injected"));
        Line line(m_map.path());
        QVERIFY(line.open(7, 9600));
        QCOMPARE(sim.command("inject 01 03 02 00 05 78 47"), QString("ok inject 01 03 02 00 05 78 47"));
        // Nothing is sent here; the injected bytes arrive without any request.
        QCOMPARE(show(line.exchange({}).bytes), QByteArray("01 03 02 00 05 78 47"));
        QVERIFY(sim.command("inject zz").startsWith("error: "));
        QCOMPARE(sim.command("flood 500"), QString("ok flood 500"));
        // Exactly 500 bytes, so the flood takes the place of the nine-byte reply and is not added
        // to it.
        QCOMPARE(line.exchange(readChannels).bytes.size(), std::size_t(500));
        QCOMPARE(sim.command("set noise on"), QString("ok set noise on"));
        // Noise comes in bursts of one to three bytes at times the test does not control. It waits
        // up to 4 s for the first byte and stops after 100 ms of quiet, so that a single burst is
        // collected.
        const Burst noise = line.exchange({}, 100, 4000);
        QVERIFY(!noise.bytes.empty() && noise.bytes.size() <= 3);
        QCOMPARE(sim.command("set noise off"), QString("ok set noise off"));
        QVERIFY(sim.command("show").startsWith("ok address=1 baud=5"));
        QVERIFY(sim.command("bogus").startsWith("error: unknown command"));
        // The ID is read back as one 16-bit register, which holds at most 65535.
        QVERIFY(sim.command("set id 70000").startsWith("error: id: expected"));
    }

    void newSettingsTakeEffectAfterTheReply()
    {
        SimProcess sim({ "--com", "8" }, m_map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        Line line(m_map.path());
        QVERIFY(line.open(8, 9600));
        // The echo of the address change still comes from station 1.
        const Bytes setAddress = framed("01 06 00 01 00 09");
        QCOMPARE(show(line.exchange(setAddress).bytes), show(setAddress));
        // Station 1 is silent from now on, and the next request finds the same module at station
        // 9.
        QCOMPARE(show(line.exchange(readChannels).bytes), QByteArray());
        QCOMPARE(show(line.exchange(framed("09 03 00 01 00 01")).bytes), show(framed("09 03 02 00 09")));
        // Station 0 still reaches it; the baud change is acknowledged at the old rate.
        const Bytes setBaud = framed("00 06 00 03 00 0B");
        QCOMPARE(show(line.exchange(setBaud).bytes), show(setBaud));
        // Sent at 9600 while the module has moved to code 0B, or 11, which is 115200. The line has
        // to be closed and opened at the new rate before it is heard again.
        QCOMPARE(show(line.exchange(framed("00 03 00 03 00 01")).bytes), QByteArray());
        line.serial.sio_close(8);
        QVERIFY(line.open(8, 115200));
        QCOMPARE(show(line.exchange(framed("00 03 00 03 00 01")).bytes), show(framed("00 03 02 00 0B")));
        QVERIFY(sim.log().contains("line now address 9, 115200 bit/s"));
        const Bytes enter = framed("09 06 01 0A 00 01");
        QCOMPARE(show(line.exchange(enter).bytes), show(enter));
        QVERIFY(sim.waitForLog("settings mode entered"));
    }

    void unplugAndPlug()
    {
        SimProcess sim({ "--com", "9" }, m_map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        const QString link = m_map.path() + "/COM9";
        Line line(m_map.path());
        QVERIFY(line.open(9, 9600));
        QCOMPARE(sim.command("unplug"), QString("ok unplugged"));
        QVERIFY(!QFileInfo(link).isSymLink());
        std::uint8_t buf[16];
        // The hang-up may reach the reader a little after the command is answered, so the read is
        // retried until it fails.
        QTRY_VERIFY(line.serial.sio_read(9, buf, sizeof buf) < 0);
        QVERIFY(line.serial.isLost(9));
        QVERIFY(sim.command("unplug").startsWith("error: "));
        QVERIFY(sim.command("inject 01").startsWith("error: "));
        const QString plugged = sim.command("plug");
        QVERIFY2(plugged.startsWith("ok plugged /dev/pts/") && plugged.endsWith(" COM9"), qPrintable(plugged));
        QCOMPARE(QFileInfo(link).symLinkTarget(), sim.ttyPath());
        // The serial layer still holds the port it marked as lost. Closing and opening it again
        // follows the COM link to the terminal published by plug.
        line.serial.sio_close(9);
        QVERIFY(line.open(9, 9600));
        QCOMPARE(show(line.exchange(readChannels).bytes), show(channelsReply));
    }

    void severalModulesOnOneLine()
    {
        SimProcess sim({ "--com", "14", "--modules", "1:14972,2:4242", "--ch1", "-5" }, m_map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        Line line(m_map.path());
        QVERIFY(line.open(14, 9600));
        // Reads register 0x21, which holds the module's ID, and stops after 100 ms of quiet. The
        // ID 14972 comes back as 3A 7C and 4242 as 10 92.
        const auto id = [&](const char* request) { return show(line.exchange(framed(request), 100).bytes); };
        QCOMPARE(id("01 03 00 21 00 01"), show(framed("01 03 02 3A 7C")));
        QCOMPARE(id("02 03 00 21 00 01"), show(framed("02 03 02 10 92")));
        QCOMPARE(id("03 03 00 21 00 01"), QByteArray());
        // Both answer station 0 at once: what comes fails its CRC, as on a real bus.
        const Bytes both = line.exchange(framed("00 03 00 21 00 01"), 100).bytes;
        // The two replies have the same length and overlap, so the reader gets one garbled frame
        // of seven bytes and not fourteen.
        QCOMPARE(both.size(), std::size_t(7));
        QVERIFY(!codec::CheckCRC(both, std::int16_t(both.size())));
        QVERIFY(sim.log().contains("collision: the modules at 1, 2 answered at once"));
        // A register setting reaches every module; their address and ID stay their own.
        QCOMPARE(sim.command("set ch2 open"), QString("ok set ch2 open"));
        // The first value is -5 from --ch1, or -50 tenths, FF CE. An open input reads as F8 00,
        // which is -2048.
        QCOMPARE(id("02 03 00 28 00 02"), show(framed("02 03 04 FF CE F8 00")));
        QVERIFY(sim.command("set address 4").startsWith("error: address would be the same for every module"));
        // The modules are listed with a bar between them, so one bar means two modules.
        QCOMPARE(sim.command("show").count(" | "), 1);

        QCOMPARE(sim.command("remove 1"), QString("ok remove 1"));
        QCOMPARE(id("01 03 00 21 00 01"), QByteArray());
        // With a single module left there is nothing to collide with, so station 0 gives a valid
        // reply again.
        QCOMPARE(id("00 03 00 21 00 01"), show(framed("00 03 02 10 92")));
        QVERIFY(sim.command("remove 1").startsWith("error: no module answers at address '1'"));
        QCOMPARE(sim.command("add 1:0x0064"), QString("ok add 1:0x0064"));
        QCOMPARE(id("01 03 00 21 00 01"), show(framed("01 03 02 00 64")));
        QVERIFY(sim.command("add 2:7").startsWith("error: a module already answers at address 2"));
        QVERIFY(sim.command("add 2").startsWith("error: add needs ADDRESS:ID"));
        QCOMPARE(sim.command("remove 1"), QString("ok remove 1"));
        QCOMPARE(sim.command("remove 2"), QString("ok remove 2"));
        QCOMPARE(sim.command("show"), QString("ok no module on the line"));
        QCOMPARE(id("00 03 00 21 00 01"), QByteArray());
        QVERIFY(sim.log().contains("no answer: no module on the line"));
    }

    void hangUpDropsWhatWasOnTheWay()
    {
        SimProcess sim({ "--com", "10", "--delay", "300" }, m_map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        {
            Line line(m_map.path());
            QVERIFY(line.open(10, 9600));
            line.serial.sio_write(10, readChannels.data(), std::int32_t(readChannels.size()));
            // The request must be in the simulator before the block ends and closes the port;
            // otherwise no reply would be pending and the test would prove nothing.
            QVERIFY(sim.waitForLog("RX"));
        }
        QVERIFY(sim.waitForLog("the terminal was closed"));
        // Longer than the 300 ms delay, so the pending reply would have been due by now.
        QTest::qWait(400);
        Line again(m_map.path());
        QVERIFY(again.open(10, 9600));
        QCOMPARE(show(again.exchange({}, 100, 500).bytes), QByteArray());
        QVERIFY(!sim.log().contains("TX"));
    }

    void publishing()
    {
        const QString com = m_map.path() + "/COM11";
        // A file that is not a dead simulator's link is kept and the simulator refuses to start.
        {
            QFile taken(com);
            QVERIFY(taken.open(QIODevice::WriteOnly));
        }
        QProcess refused;
        // Started directly, without SimProcess, because it is expected to exit by itself. It takes
        // the port map from the environment set in init, and the same object is started again only
        // after it has finished.
        refused.start(qEnvironmentVariable("VT58_SIM"), { "--com", "11" });
        QVERIFY(refused.waitForFinished(5000));
        QCOMPARE(refused.exitCode(), 1);
        QVERIFY(QString(refused.readAllStandardError()).contains("not replacing it"));
        QVERIFY(QFileInfo(com).isFile());
        QFile::remove(com);
        // A link to a live device is kept too.
        QVERIFY(QFile::link("/dev/null", com));
        refused.start(qEnvironmentVariable("VT58_SIM"), { "--com", "11" });
        QVERIFY(refused.waitForFinished(5000));
        QCOMPARE(refused.exitCode(), 1);
        QCOMPARE(QFileInfo(com).symLinkTarget(), QString("/dev/null"));
        QFile::remove(com);
        // A live link whose owner file, written with it, names a process that is gone.
        QVERIFY(QFile::link("/dev/null", com));
        {
            QFile owner(m_map.path() + "/.COM11.owner");
            QVERIFY(owner.open(QIODevice::WriteOnly));
            // Far above 4194304, the upper limit for process IDs on Linux, so no running process
            // can have it.
            owner.write("999999999\n");
        }
        {
            // The link target is live, as in the refused case before; the owner file with a dead
            // process is what allows the takeover.
            SimProcess taker({ "--com", "11" }, m_map.path());
            QVERIFY2(taker.started(), qPrintable(taker.error()));
            QCOMPARE(QFileInfo(com).symLinkTarget(), taker.ttyPath());
            // A second simulator on the same number is refused while the first one runs.
            refused.start(qEnvironmentVariable("VT58_SIM"), { "--com", "11" });
            QVERIFY(refused.waitForFinished(5000));
            QCOMPARE(refused.exitCode(), 1);
            QCOMPARE(QFileInfo(com).symLinkTarget(), taker.ttyPath());
        }
        // The end of the block stopped the simulator, which has to remove its owner file and its
        // link. The next QFile::link() fails if COM11 still exists, so it checks the second part.
        QVERIFY(!QFileInfo::exists(m_map.path() + "/.COM11.owner"));
        // A dangling link, as a killed simulator leaves, is taken over.
        QVERIFY(QFile::link("/dev/pts/999999", com));
        QTemporaryDir other;
        const QString path = other.path() + "/module";
        SimProcess sim({ "--com", "11", "--link", path }, m_map.path());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        QCOMPARE(QFileInfo(com).symLinkTarget(), sim.ttyPath());
        QCOMPARE(QFileInfo(path).symLinkTarget(), sim.ttyPath());
        sim.stop();
        QVERIFY(!QFileInfo(path).isSymLink());
    }

    void userPortsFolderWithoutAPortMap()
    {
        // Without VT58_PORT_MAP the folder comes from XDG_CONFIG_HOME, which init points at
        // m_config. The variable is put back right after the simulator is constructed, so only
        // that process starts without it.
        qunsetenv("VT58_PORT_MAP");
        SimProcess sim({ "--com", "12" });
        qputenv("VT58_PORT_MAP", m_map.path().toUtf8());
        QVERIFY2(sim.started(), qPrintable(sim.error()));
        QCOMPARE(sim.comLink(), m_config.path() + "/vt58-tool/ports/COM12");
        QCOMPARE(QFileInfo(sim.comLink()).symLinkTarget(), sim.ttyPath());
    }

    void stopSignalsRemoveTheLink_data()
    {
        QTest::addColumn<int>("signal");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGHUP") << SIGHUP;
        QTest::newRow("SIGKILL leaves a link the next one takes over") << SIGKILL;
    }
    void stopSignalsRemoveTheLink()
    {
        QFETCH(int, signal);
        const QString link = m_map.path() + "/COM13";
        {
            QProcess sim;
            sim.start(qEnvironmentVariable("VT58_SIM"), { "--com", "13", "--quiet" });
            // The first output is the sign that the port is published, as the next check confirms.
            // A signal sent earlier could arrive before there is a link to remove.
            QVERIFY(sim.waitForReadyRead(5000));
            QVERIFY(QFileInfo(link).isSymLink());
            ::kill(pid_t(sim.processId()), signal);
            QVERIFY(sim.waitForFinished(5000));
            // SIGKILL cannot be caught, so the process gets no chance to clean up and the link
            // stays. In every row the next simulator must then be able to take the number.
            QCOMPARE(QFileInfo(link).isSymLink(), signal == SIGKILL);
            if (signal != SIGKILL)
                QCOMPARE(sim.exitCode(), 0);
        }
        SimProcess next({ "--com", "13" }, m_map.path());
        QVERIFY2(next.started(), qPrintable(next.error()));
    }

    void commandLine_data()
    {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("text");
        QTest::newRow("help") << QStringList { "--help" } << 0 << "Usage: vt58-sim";
        QTest::newRow("baud out of range") << QStringList { "--baud", "12" } << 2 << "vt58-sim: --baud: expected";
        QTest::newRow("unknown option") << QStringList { "--fast" } << 2 << "vt58-sim: unknown option '--fast'";
        QTest::newRow("missing value") << QStringList { "--ch1" } << 2 << "vt58-sim: --ch1 needs a value";
    }
    void commandLine()
    {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, text);
        QProcess p;
        p.start(qEnvironmentVariable("VT58_SIM"), args);
        QVERIFY(p.waitForFinished(5000));
        QCOMPARE(p.exitCode(), exitCode);
        // Help goes to standard output with exit code 0. A bad command line goes to standard error
        // with code 2, which sets it apart from the code 1 of a port that could not be published.
        const QString out = exitCode == 0 ? QString(p.readAllStandardOutput()) : QString(p.readAllStandardError());
        QVERIFY2(out.startsWith(text), qPrintable(out));
        if (exitCode != 0)
            QCOMPARE(out.count('\n'), 1);
        // Neither help nor a rejected command line may publish anything. The folder is shared, so
        // this also relies on cleanup having removed the links of earlier tests.
        QVERIFY(QDir(m_map.path()).isEmpty(QDir::System | QDir::AllEntries | QDir::NoDotAndDotDot));
    }

private:
    // Both folders last as long as the test object, across all test functions, and are deleted
    // with it.
    QTemporaryDir m_map;
    QTemporaryDir m_config;
};

// Runs the tests with a QCoreApplication, so no display is needed. The include after it is
// required because a Q_OBJECT class is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(TstSimLine)
#include "tst_sim_line.moc"
