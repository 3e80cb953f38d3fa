// vt58ctl --config FILE: the command line a station's service keeps in a file, as vt58ctl reads
// it, and what it refuses, naming the file and line.

#include "Options.h"

#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace vt58;

namespace {

// What a test looks at in the options a file gave.
QString summary(const ctl::Options& o)
{
    // The parts are joined by single spaces in this fixed order, so an expected text in the rows
    // below must name them in the same order. A field not listed here, such as the mqtt ones, can
    // change without those rows noticing.
    QStringList parts;
    parts << QString("command=%1").arg(int(o.command));
    // Left out altogether when there are no arguments, so a plain watch gives "command=N port=..."
    // with nothing between. Just the first argument is shown.
    if (!o.args.empty())
        parts << "args=" + QString::fromStdString(o.args.front());
    parts << "port=" + QString::fromStdString(o.port.value_or("none"));
    parts << QString("address=%1").arg(o.address);
    // The interval is a floating-point number, and arg() prints it in its shortest form: 5.0
    // becomes "interval=5".
    parts << QString("interval=%1").arg(o.intervalS);
    parts << QString("count=%1").arg(o.count);
    parts << "csv=" + QString::fromStdString(o.csv);
    parts << QString("verbose=%1").arg(o.verbose);
    return parts.join(' ');
}

} // namespace

// QtTest runs the private slots as tests and calls a slot ending in _data first, to fill the rows
// for the slot of the same name. The tests call ctl::parseOptions directly and look at the options
// or the error it gives; no command is run and no port is opened.
class TstCtlConfig : public QObject {
    Q_OBJECT
private slots:
    void filesRead_data();
    void filesRead();
    void refusedWhole_data();
    void refusedWhole();
    void theFileAndTheCommandLineTogether();
    void thePackagedExampleReads();
};

void TstCtlConfig::filesRead_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QString>("expected"); // the summary, or the error with <conf> for the path
    QTest::addColumn<QString>("secret"); // a text no error may show

    // The enumerator's number is put in at run time, so reordering the commands does not break the
    // rows.
    const QString watch = QString("command=%1 ").arg(int(ctl::Command::Watch));
    // A name ends at the first space or equals sign and the value is the rest of the line, trimmed
    // at both ends. So "csv   = /var/lib/vt58ctl/oven 3.csv  " keeps its inner space and loses the
    // outer ones, and the carriage return after address=7 does not become part of the number.
    QTest::newRow("every form of a line") << QByteArray("# line 1, oven 3\n"
                                                        "\n"
                                                        "  # an indented comment\n"
                                                        "watch\n"
                                                        "port /dev/serial/by-id/usb-RS485 adapter-port0\n"
                                                        "interval=5\n"
                                                        "--count 10\n"
                                                        "--address=7\r\n"
                                                        "csv   = /var/lib/vt58ctl/oven 3.csv  \n"
                                                        "verbose\n")
                                          << watch
            + "port=/dev/serial/by-id/usb-RS485 adapter-port0 address=7 interval=5 count=10 "
              "csv=/var/lib/vt58ctl/oven 3.csv verbose=1"
                                          << "";
    // Two spaces before the argument count as one separator. The rest of the summary pins the
    // defaults: address 1, interval 1, count 0, no csv, not verbose.
    QTest::newRow("the command with its argument") << QByteArray("apply  line7.ini\nport COM3\n")
                                                   << QString("command=%1 args=line7.ini port=COM3 address=1 "
                                                              "interval=1 count=0 csv= verbose=0")
                                                          .arg(int(ctl::Command::Apply))
                                                   << "";
    // No line is at fault here, so this error names the file without a line number.
    QTest::newRow("a file with no command")
        << QByteArray("# nothing\n\n") << "<conf> holds no command: its first line names one, such as watch"
        << "";
    // The first word is a known option, so the message explains the order of lines; the misspelt
    // command in the next row is quoted as unknown instead.
    QTest::newRow("an option before the command") << QByteArray("port COM3\nwatch\n")
                                                  << "<conf> line 1: the first line holds the command and its "
                                                     "arguments, such as watch; the options follow, one a line"
                                                  << "";
    QTest::newRow("not a command") << QByteArray("wach\nport COM3\n") << "<conf> line 1: unknown command 'wach'"
                                   << "";
    QTest::newRow("an option with dashes first")
        << QByteArray("--port COM3\nwatch\n")
        << "<conf> line 1: the first line holds the command and its arguments, such as watch; the options follow, "
           "one a line"
        << "";
    // A password there would meet the command line's refusal, which speaks of ps.
    QTest::newRow("an option on the command's line")
        << QByteArray("watch --mqtt-password=hunter2\nport COM3\n")
        << "<conf> line 1: the first line holds the command and its arguments, such as watch; the options follow, "
           "one a line"
        << "hunter2";
    // A lone dash is an argument, not an option, so the refusal of options on the command's line
    // must not catch it.
    QTest::newRow("apply's profile from standard input") << QByteArray("apply -\nport COM3\n")
                                                         << QString("command=%1 args=- port=COM3 address=1 "
                                                                    "interval=1 count=0 csv= verbose=0")
                                                                .arg(int(ctl::Command::Apply))
                                                         << "";
    // The value after a misspelt name may still be a password, so the message quotes the name
    // alone.
    QTest::newRow("an unknown option, its value not shown")
        << QByteArray("watch\nport COM3\nmqtt-pasword hunter2\n") << "<conf> line 3: unknown option 'mqtt-pasword'"
        << "hunter2";
    QTest::newRow("a password in the file") << QByteArray("watch\nport COM3\n\nmqtt-password=hunter2\n")
                                            << "<conf> line 4: mqtt-password is refused: put the password in a file "
                                               "only the station's user may read and name it with "
                                               "mqtt-password-file FILE, so that it is kept out of this file"
                                            << "hunter2";
    QTest::newRow("a short option") << QByteArray("watch\n-p COM3\n")
                                    << "<conf> line 2: '-p' is a short option: a line names a long option, such as "
                                       "port /dev/ttyUSB0"
                                    << "";
    // A missing value must not be taken from the next line: port would otherwise swallow "interval
    // 5".
    QTest::newRow("a value missing") << QByteArray("watch\nport\ninterval 5\n")
                                     << "<conf> line 2: port needs a value, as in: port COMn|PATH|URL"
                                     << "";
    QTest::newRow("a flag given a value")
        << QByteArray("watch\nport COM3\nverbose yes\n") << "<conf> line 3: verbose takes no value"
        << "";
    QTest::newRow("a bad value, checked as on the command line")
        << QByteArray("watch\nport COM3\ninterval 0\n")
        << "<conf> line 3: --interval takes seconds, from 0.05 "
           "to 86400"
        << "";
    // A # starts a comment only at the beginning of a line, after any indentation. Here the value
    // is the whole of "5 # s", which is no number.
    QTest::newRow("a comment after a value is part of it")
        << QByteArray("watch\nport COM3\ninterval 5 # s\n")
        << "<conf> line 3: --interval takes seconds, from 0.05 to 86400"
        << "";
    QTest::newRow("an option of another command")
        << QByteArray("read\nport COM3\ncsv log.csv\n") << "<conf> line 3: --csv does not go with read"
        << "";
    QTest::newRow("a file that names another") << QByteArray("watch\nconfig other.conf\n")
                                               << "<conf> line 2: config is refused in a file: one file holds the "
                                                  "whole command line"
                                               << "";
}

void TstCtlConfig::filesRead()
{
    QFETCH(QByteArray, text);
    QFETCH(QString, expected);
    QFETCH(QString, secret);
    QTemporaryDir dir;
    const QString path = dir.filePath("line1.conf");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
    // QFile buffers what it writes, and the parser opens the file by its path: without the close
    // it could find the file empty.
    f.close();

    ctl::Options o;
    // An empty result means the options were accepted; otherwise it holds the message.
    const auto error = ctl::parseOptions({ "--config", path.toStdString() }, o);
    const QString got = error ? QString::fromStdString(*error) : summary(o);
    // replace() changes the string it is called on, so it works on a copy of the expected text. It
    // fills in each <conf>, as the path differs on every run.
    QCOMPARE(got, QString(expected).replace("<conf>", path));
    // This keeps guarding the secret if a later change of wording puts it into both the message
    // and the expected text.
    if (!secret.isEmpty())
        QVERIFY(!got.contains(secret));
}

void TstCtlConfig::refusedWhole_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    // No branch of the test handles this kind, so the file is never made.
    QTest::newRow("missing") << "missing"
                             << "cannot read <conf>: No such file or directory";
    QTest::newRow("a folder") << "folder"
                              << "<conf> is not a regular file: the command line is read from a file";
    // A FIFO would block a plain open until a writer came.
    QTest::newRow("a FIFO") << "fifo"
                            << "<conf> is not a regular file: the command line is read from a file";
    QTest::newRow("a device") << "device"
                              << "<conf> is not a regular file: the command line is read from a file";
    // The limit itself is allowed: 65536 bytes pass and 65537 are refused. An empty expected text
    // stands for no error.
    QTest::newRow("64 KiB") << "64k"
                            << "";
    QTest::newRow("writable by anyone") << "o+w"
                                        << "<conf> may be changed by anyone: chmod o-w <conf>";
    QTest::newRow("a byte over 64 KiB") << "64k+1"
                                        << "<conf> is larger than 64 KiB: not a file of options";
}

void TstCtlConfig::refusedWhole()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    QTemporaryDir dir;
    QString path = dir.filePath("line1.conf");
    if (kind == "folder") {
        QVERIFY(QDir().mkdir(path));
    } else if (kind == "fifo") {
        QCOMPARE(::mkfifo(path.toLocal8Bit().constData(), 0600), 0);
    } else if (kind == "device") {
        // Reading /dev/zero never reaches an end, so the parser has to refuse it by its type and
        // not by what it reads.
        path = "/dev/zero";
    } else if (kind == "o+w") {
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write("watch\nport COM3\n") > 0);
        // The mode is set explicitly because the umask usually strips the write bit for others
        // when a file is created.
        QCOMPARE(::chmod(path.toLocal8Bit().constData(), 0666), 0);
    } else if (kind.startsWith("64k")) {
        // A command line, then comments up to the size.
        QByteArray text("watch\nport COM3\n");
        const qsizetype size = 64 * 1024 + (kind == "64k+1" ? 1 : 0);
        // The text starts with 16 bytes and each comment line adds 80. The loop stops with 81 to
        // 160 bytes to go, so the last line always has room for its # and newline: for 65536 it is
        // 160 bytes long, for 65537 it is 81.
        while (size - text.size() > 160)
            text += "#" + QByteArray(78, '-') + "\n";
        text += "#" + QByteArray(size - text.size() - 2, '-') + "\n";
        QCOMPARE(text.size(), size);
        QFile f(path);
        QVERIFY(f.open(QIODevice::WriteOnly) && f.write(text) == text.size());
    }
    ctl::Options o;
    const auto error = ctl::parseOptions({ "--config", path.toStdString() }, o);
    QCOMPARE(QString::fromStdString(error.value_or("")), QString(expected).replace("<conf>", path));
}

void TstCtlConfig::theFileAndTheCommandLineTogether()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("line1.conf");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly) && f.write("watch\nport COM3\ninterval 5\n") > 0);
    f.close();
    const std::string file = path.toStdString();

    // Options after the file add to it, or replace what it says; -v tells where each came from.
    ctl::Options o;
    // The file sets port and interval; the command line then replaces the interval and adds -v and
    // the baud rate. The negation asserts that no error came back.
    QVERIFY(!ctl::parseOptions({ "--config=" + file, "--interval", "2", "-v", "--baud", "19200" }, o));
    QCOMPARE(o.intervalS, 2.0);
    QCOMPARE(*o.port, std::string("COM3"));
    QVERIFY(o.verbose);
    // The indexes pin the order of origins: the file's port comes first, then the baud rate. The
    // interval and -v, though given between them, take neither place.
    QCOMPARE(QString::fromStdString(o.origins[0]), "--port COM3 (" + path + " line 2)");
    QCOMPARE(QString::fromStdString(o.origins[1]), QString("--baud 19200 (command line)"));

    // The command is the file's: one on the command line as well is a mistake, not an argument.
    ctl::Options twice;
    // Both orders are tried, as the message blames whichever command comes second: here the file's
    // watch, in the next check the read after it. The calls share one Options because all of them
    // are refused and its contents are not looked at.
    QCOMPARE(QString::fromStdString(ctl::parseOptions({ "read", "--config", file }, twice).value_or("")),
        "'watch' in " + path + " line 1: the command and its arguments are given on the command line alone");
    QCOMPARE(QString::fromStdString(ctl::parseOptions({ "--config", file, "read" }, twice).value_or("")),
        "'read' on the command line: the command and its arguments are given in " + path + " line 1 alone");
    QCOMPARE(QString::fromStdString(ctl::parseOptions({ "--config" }, twice).value_or("")),
        QString("--config needs a FILE"));
}

void TstCtlConfig::thePackagedExampleReads()
{
    // The example as the package installs it, its files of /etc/vt58ctl in a folder of the test.
    QFile example(QStringLiteral(VT58_SOURCE_DIR "/packaging/station.conf"));
    QVERIFY(example.open(QIODevice::ReadOnly));
    QTemporaryDir dir;
    // The slash at the end matches the one in the text replaced below, so the file names that
    // follow stay intact.
    const QByteArray etc = (dir.path() + "/").toUtf8();
    QByteArray text = example.readAll();
    text.replace("/etc/vt58ctl/", etc);
    QFile conf(dir.filePath("line1.conf"));
    QFile ca(dir.filePath("plant-ca.crt"));
    // The name has to match the one in the example, since the parsed passwordFile is compared with
    // this path.
    QFile password(dir.filePath("line1.password"));
    QVERIFY(conf.open(QIODevice::WriteOnly) && conf.write(text) == text.size());
    QVERIFY(ca.open(QIODevice::WriteOnly) && ca.write("-----BEGIN CERTIFICATE-----\n") > 0);
    QVERIFY(password.open(QIODevice::WriteOnly) && password.write("s3cret\n") > 0);
    // Leaves access to the owner alone, as a password file is meant to have.
    QVERIFY(password.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    conf.close();
    ca.close();
    password.close();

    ctl::Options o;
    const auto error = ctl::parseOptions({ "--config", conf.fileName().toStdString() }, o);
    // The message is built even when the check passes, so an empty error must not be dereferenced.
    QVERIFY2(!error, error ? error->c_str() : "");
    QCOMPARE(int(o.command), int(ctl::Command::Watch));
    // Searching backwards from position 0 can match only at the start, which makes this a test of
    // the prefix.
    QVERIFY(o.port->rfind("/dev/serial/by-id/", 0) == 0);
    QCOMPARE(o.addressList, std::vector<int>({ 1, 2 }));
    QCOMPARE(o.intervalS, 5.0);
    QVERIFY(o.mqtt.tls);
    QCOMPARE(o.mqtt.host, std::string("broker.plant"));
    QCOMPARE(o.mqtt.user, std::string("line1"));
    QCOMPARE(QString::fromStdString(o.mqtt.passwordFile), password.fileName());
    QVERIFY(o.csv.empty());
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include has to stay,
// because the class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TstCtlConfig)
#include "tst_ctl_config.moc"
