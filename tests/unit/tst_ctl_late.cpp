// vt58ctl against a module that answers late, on the fake clock: a module answers its requests
// in the order they came, however late, and a late reply must never pass for another request's.
// Every value printed, saved or reported with exit 0 is the module's; anything else fails.

#include "CtlRig.h"

#include "codec/Module1.h"

#include <QTemporaryDir>
#include <QtTest>

#include <fstream>
#include <random>

using namespace vt58;
using namespace vt58::test;
using codec::Bytes;

namespace {
constexpr int Seeds = 200;

// The module of the first report: ID 4444, 14.4 and 17.8 °C, types K and K, and offsets whose
// register values are the codes of J and R.
void reported(sim::RegisterBank& bank)
{
    bank.hardwareId = 4444;
    bank.channel[0] = 143;
    bank.channel[1] = 176;
    bank.offset[0] = 1;
    bank.offset[1] = 2;
}

// Each reply's delay beyond the turnaround: none for most, the others around the
// wire-time timeouts (266 to 283 ms at 9600 bit/s), on both sides of them, and now and then
// beyond three of them.
std::deque<int> randomDelays(unsigned seed)
{
    std::mt19937 random(seed);
    std::discrete_distribution<int> kind({ 60, 32, 8 });
    std::uniform_int_distribution<int> late(150, 750);
    std::uniform_int_distribution<int> later(750, 1600);
    std::deque<int> delays;
    for (int i = 0; i < 400; ++i) {
        const int k = kind(random);
        delays.push_back(k == 0 ? 0 : k == 1 ? late(random) : later(random));
    }
    return delays;
}

QStringList linesAfterTheFirst(const QString& text)
{
    return text.split('\n').mid(1);
}

// The rows of a CSV watch as cells; the time and the response time left out.
QList<QStringList> okRows(const QString& csv)
{
    QList<QStringList> rows;
    for (const QString& line : csv.split('\n', Qt::SkipEmptyParts).mid(1)) {
        QStringList cells = line.split(',');
        if (cells.value(10) == "ok")
            rows << cells.mid(1, 9);
    }
    return rows;
}

// A link on the rig's line, left where a read of one register has no resynchronising read of
// a length of its own: the module was silent to a read of the baud register with ten retries,
// so that read and the resynchronising reads of every other length after it may still be
// answered. A read of the ID next must then hear replies alike, one more than the baud read's
// sends, as no other read can tell its own.
struct AgreementRig {
    AgreementRig()
    {
        link.open(1, {});
        r.drop = Filled;
        link.transact(codec::readRequest(1, 0x03, 1), 0, 10);
        filled = r.requests.size();
        r.requests.clear();
    }
    // The frames sent for one transaction.
    std::size_t framesOf(const codec::Request& request, int retries, master::Link::Result& res)
    {
        const std::size_t before = r.requests.size();
        res = link.transact(request, 0, retries);
        return r.requests.size() - before;
    }
    static constexpr int Filled = 9;
    std::size_t filled = 0;
    const codec::Request id = codec::readRequest(1, 0x21, 1);
    Rig r;
    master::Link link { r.sio, r.clock };
};
} // namespace

class TstCtlLate : public QObject {
    Q_OBJECT
private slots:
    void aLateReplyIsNotTakenForAnotherBlock_data();
    void aLateReplyIsNotTakenForAnotherBlock();
    void aSilentModuleCostsNoMoreThanItsAttempts();
    void aModuleBackAfterALongAbsenceIsReadAgain();
    void whereRepliesMustAgreeSilenceCostsTheAttempts_data();
    void whereRepliesMustAgreeSilenceCostsTheAttempts();
    void aRefusalThatRepliesAgreeOnIsTheModules();
    void repliesThatAgreeSettleTheRequestsBefore();
    void valuesWithExitZeroAreTheModules_data();
    void valuesWithExitZeroAreTheModules();
};

void TstCtlLate::aLateReplyIsNotTakenForAnotherBlock_data()
{
    QTest::addColumn<QStringList>("args");
    // The ID block of the same length as the address block took its reply.
    QTest::newRow("read") << QStringList { "read", "--port", "COM1" };
    // The offsets' reply, of the types' length, was saved as the types.
    QTest::newRow("save") << QStringList { "save", "-", "--port", "COM1" };
}

void TstCtlLate::aLateReplyIsNotTakenForAnotherBlock()
{
    QFETCH(QStringList, args);
    std::vector<std::string> argv;
    for (const QString& a : args)
        argv.push_back(a.toStdString());
    Rig truth;
    reported(truth.bank);
    QCOMPARE(truth.run(argv), 0);
    Rig r;
    reported(r.bank);
    r.delays = { 620, 480, 480 };
    const int code = r.run(argv);
    QStringList trace;
    for (std::size_t i = 0; i < r.requests.size(); ++i)
        trace << QString::number(r.sentAt[i]) + " " + hexOf(r.requests[i]);
    QVERIFY2(code == 0, qPrintable(r.errText() + trace.join("\n")));
    QCOMPARE(linesAfterTheFirst(r.outText()), linesAfterTheFirst(truth.outText()));
    QVERIFY(truth.outText().contains("4444"));
}

void TstCtlLate::aSilentModuleCostsNoMoreThanItsAttempts()
{
    Rig r;
    r.drop = 1000;
    // Each frame that hears nothing is one of the three attempts: the request, then the reads
    // that would show when its late reply has come.
    QCOMPARE(r.run({ "read", "id", "--port", "COM1" }), master::exitcode::NoAnswer);
    QCOMPARE(r.requests.size(), std::size_t(3));
}

void TstCtlLate::aModuleBackAfterALongAbsenceIsReadAgain()
{
    Rig r;
    // Away for a minute: the requests sent meanwhile are never answered.
    r.respond = [&r](const Bytes& f) -> std::optional<Bytes> {
        if (r.clock.now() < 60000)
            return std::nullopt;
        return r.handler.handle(f);
    };
    QCOMPARE(r.run({ "watch", "--port", "COM1", "--count", "90", "--interval", "1", "--format", "csv" }), 0);
    const QStringList rows = r.outText().split('\n', Qt::SkipEmptyParts).mid(1);
    QCOMPARE(rows.size(), 90);
    // Within the time a late reply is still awaited, every sample is the module's again.
    for (const QString& row : rows.mid(72))
        QVERIFY2(row.contains(",COM1,1,14972,25.3,26.5,31.0,253,265,310,ok,"), qPrintable(row));
}

void TstCtlLate::whereRepliesMustAgreeSilenceCostsTheAttempts_data()
{
    QTest::addColumn<int>("retries");
    QTest::newRow("no retry") << 0;
    QTest::newRow("two retries") << 2;
    QTest::newRow("five retries") << 5;
}

void TstCtlLate::whereRepliesMustAgreeSilenceCostsTheAttempts()
{
    QFETCH(int, retries);
    AgreementRig a;
    QCOMPARE(a.filled, std::size_t(AgreementRig::Filled));
    a.r.drop = 1000;
    master::Link::Result res;
    // One frame per attempt, as anywhere else, and each one counted; all of them the ID read.
    QCOMPARE(a.framesOf(a.id, retries, res), std::size_t(1 + retries));
    QCOMPARE(a.r.requestTexts().filter("01 03 00 21 00 01").size(), 1 + retries);
    QCOMPARE(res.status, master::Link::Status::Silent);
    QCOMPARE(res.attempts, 1 + retries);
    QVERIFY(!res.disagreed);
}

void TstCtlLate::aRefusalThatRepliesAgreeOnIsTheModules()
{
    AgreementRig a;
    // Back, and refusing the ID register: no late reply of the baud read comes any more.
    a.r.respond = [](const Bytes& f) -> std::optional<Bytes> {
        Bytes refusal { f[0], std::uint8_t(f[1] | 0x80), 0x02 };
        codec::appendCRC(refusal);
        return refusal;
    };
    master::Link::Result res;
    QCOMPARE(a.framesOf(a.id, 2, res), std::size_t(2));
    QCOMPARE(res.status, master::Link::Status::Exception);
    QCOMPARE(int(res.exceptionCode), 2);
    QCOMPARE(res.attempts, 2);
}

void TstCtlLate::repliesThatAgreeSettleTheRequestsBefore()
{
    AgreementRig a;
    master::Link::Result res;
    QCOMPARE(a.framesOf(a.id, 2, res), std::size_t(2));
    QCOMPARE(res.status, master::Link::Status::Answered);
    QCOMPARE(codec::registersOf(res.reply), (std::vector<std::uint16_t> { 14972 }));
    QCOMPARE(res.attempts, 2);
    // The module answered the ID after every request before it: none of those is awaited, and
    // the ID is one frame again.
    QCOMPARE(a.framesOf(a.id, 2, res), std::size_t(1));
    QCOMPARE(res.status, master::Link::Status::Answered);
}

void TstCtlLate::valuesWithExitZeroAreTheModules_data()
{
    QTest::addColumn<QString>("command");
    for (const char* command : { "read", "save", "apply", "watch", "scan", "line" })
        QTest::newRow(command) << QString(command);
}

void TstCtlLate::valuesWithExitZeroAreTheModules()
{
    QFETCH(QString, command);
    QTemporaryDir dir;
    const std::string profile = dir.filePath("p.ini").toStdString();
    std::ofstream(profile) << "[module]\nch1.type=J\nch2.type=R\nch1.offset=0.3\n";
    const std::map<QString, std::vector<std::string>> argsOf = {
        { "read", { "read", "--port", "COM1" } },
        { "save", { "save", "-", "--port", "COM1" } },
        { "apply", { "apply", profile, "--port", "COM1" } },
        { "watch", { "watch", "--port", "COM1", "--count", "4", "--interval", "0.5", "--format", "csv" } },
        { "scan", { "scan", "--port", "COM1", "--addresses", "1-4", "--format", "csv" } },
        { "line", { "line", profile, "--port", "COM1" } },
    };
    const std::vector<std::string>& args = argsOf.at(command);
    // Three modules for the scan, IDs by address; one at address 1 otherwise.
    const auto setUp = [&](Rig& r) {
        reported(r.bank);
        if (command != "scan")
            return;
        r.respond = [&r](const Bytes& f) -> std::optional<Bytes> {
            if (f[0] < 1 || f[0] > 3)
                return std::nullopt;
            sim::RegisterBank bank = r.bank;
            bank.line.address = f[0];
            bank.hardwareId = static_cast<std::uint16_t>(1000 * f[0]);
            return sim::RequestHandler(bank, r.behaviour).handle(f);
        };
    };
    const auto run = [&](Rig& r) {
        // The line loop runs until Ctrl+C: long enough for its module and some probes after.
        if (command == "line")
            r.clock.at(20000, [&r] { r.stop = true; });
        return r.run(args);
    };
    Rig truth;
    setUp(truth);
    const int truthCode = run(truth);
    QVERIFY2(truthCode == 0 || (command == "line" && truthCode == master::exitcode::Interrupted),
        qPrintable(truth.errText()));
    int clean = 0;
    for (unsigned seed = 1; seed <= Seeds; ++seed) {
        Rig r;
        setUp(r);
        r.delays = randomDelays(seed);
        const int code = run(r);
        const QString why = QString("seed %1, exit %2\n%3%4").arg(seed).arg(code).arg(r.outText(), r.errText());
        clean += code == 0;
        if (command == "watch" || command == "scan") {
            // Each row that says it answered carries the module's values.
            if (command == "watch") {
                const auto rows = okRows(r.outText());
                const auto want = okRows(truth.outText()).front();
                for (const QStringList& row : rows)
                    QVERIFY2(row == want, qPrintable(why));
            } else {
                for (const QString& row : r.outText().split('\n').filter(",answered,")) {
                    const QStringList cells = row.split(',');
                    QVERIFY2(cells[2] == QString::number(1000 * cells[0].toInt()), qPrintable(why));
                }
            }
            continue;
        }
        if (command == "line") {
            // A module passes only with the profile in it, and under its own ID.
            for (const QString& verdict : r.outText().split('\n', Qt::SkipEmptyParts)) {
                QVERIFY2(verdict.startsWith("PASS 4444") || verdict.startsWith("FAIL 4444")
                        || verdict.startsWith("FAIL (no ID)"),
                    qPrintable(why));
                if (verdict.startsWith("PASS"))
                    QVERIFY2(r.bank.sensorType[0] == 1 && r.bank.sensorType[1] == 2 && r.bank.offset[0] == 3,
                        qPrintable(why));
            }
            continue;
        }
        if (code != 0)
            continue;
        if (command == "save")
            QVERIFY2(linesAfterTheFirst(r.outText()) == linesAfterTheFirst(truth.outText()), qPrintable(why));
        else
            QVERIFY2(r.outText() == truth.outText(), qPrintable(why));
        if (command == "apply")
            QVERIFY2(r.bank.sensorType[0] == 1 && r.bank.sensorType[1] == 2 && r.bank.offset[0] == 3, qPrintable(why));
    }
    // Late replies slow a command down; most still end well.
    if (command != "line")
        QVERIFY2(clean >= Seeds / 10, qPrintable(QString::number(clean)));
    qInfo("%d of %d ended well", clean, Seeds);
}

QTEST_APPLESS_MAIN(TstCtlLate)
#include "tst_ctl_late.moc"
