// What each command prints in each format, through the one record writer: the table's own
// lines, JSON (one object, an array, or one object per line) and CSV under its header.

#include "CtlRig.h"

#include <QtTest>

using namespace vt58;
using namespace vt58::test;

class TstCtlRecords : public QObject {
    Q_OBJECT
private slots:
    void eachCommandInEachFormat_data();
    void eachCommandInEachFormat();
};

void TstCtlRecords::eachCommandInEachFormat_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("drop");
    QTest::addColumn<QString>("expected");
    const QStringList read { "read", "ch1.temp", "parity", "--port", "COM1", "--format" };
    const QStringList scan { "scan", "--port", "COM1", "--addresses", "1-3", "--format" };
    const QStringList watch { "watch", "--port", "COM1", "--count", "2", "--retries", "0", "--format" };
    QTest::newRow("read table") << read + QStringList { "table" } << 0
                                << "ch1.temp     25.3 °C\n"
                                   "parity       none\n";
    QTest::newRow("read json") << read + QStringList { "json" } << 0 << "{\"ch1.temp\": 25.3, \"parity\": \"none\"}\n";
    QTest::newRow("read csv") << read + QStringList { "csv" } << 0 << "ch1.temp,parity\n25.3,none\n";
    QTest::newRow("scan table leaves silent addresses out")
        << scan + QStringList { "table" } << 0 << "1        answered   14972\n";
    QTest::newRow("scan json") << scan + QStringList { "json" } << 0
                               << "[{\"address\": 1, \"status\": \"answered\", \"id\": 14972, \"detail\": null}, "
                                  "{\"address\": 2, \"status\": \"silent\", \"id\": null, \"detail\": null}, "
                                  "{\"address\": 3, \"status\": \"silent\", \"id\": null, \"detail\": null}]\n";
    QTest::newRow("scan csv") << scan + QStringList { "csv" } << 0
                              << "address,status,id,detail\n1,answered,14972,\n2,silent,,\n3,silent,,\n";
    QTest::newRow("watch table, a lost sample") << watch + QStringList { "table" } << 1
                                                << "t+0  no answer\n"
                                                   "t+1000  ch1 25.3  ch2 26.5  module 31.0  28 ms\n";
    QTest::newRow("watch json lines, a lost sample")
        << watch + QStringList { "json" } << 1
        << "{\"time\": \"t+0\", \"ch1.temp\": null, \"ch2.temp\": null, \"module.temp\": null, \"status\": \"no "
           "answer\", \"response_ms\": 0}\n"
           "{\"time\": \"t+1000\", \"ch1.temp\": 25.3, \"ch2.temp\": 26.5, \"module.temp\": 31.0, \"status\": "
           "\"ok\", \"response_ms\": 28}\n";
    QTest::newRow("watch csv, a lost sample")
        << watch + QStringList { "csv" } << 1
        << "time,ch1.temp,ch2.temp,module.temp,status,response_ms\nt+0,,,,no answer,0\nt+1000,25.3,26.5,31.0,ok,28\n";
}

void TstCtlRecords::eachCommandInEachFormat()
{
    QFETCH(QStringList, args);
    QFETCH(int, drop);
    QFETCH(QString, expected);
    Rig r;
    r.drop = drop;
    std::vector<std::string> argv;
    for (const auto& a : args)
        argv.push_back(a.toStdString());
    QCOMPARE(r.run(argv), 0);
    QCOMPARE(r.outText(), expected);
}

QTEST_APPLESS_MAIN(TstCtlRecords)
#include "tst_ctl_records.moc"
