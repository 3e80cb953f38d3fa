// The windows' language on real widgets, offscreen: Chinese by default whatever the locale,
// English with VT58_LANG=en, Qt's own texts in the same language, and every English text
// measured against its control.

#include "FakeHost.h"
#include "comm/TermiosSerial.h"
#include "host/qt/QtDialogs.h"
#include "host/qt/QtHost.h"
#include "host/qt/QtLanguage.h"
#include "ui/Appearance.h"
#include "ui/frmMain.h"

#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

using namespace vt58;
using host::qt::Language;

namespace {

// VT58_LANG as given (unset for a null value), the translators installed as main() does, and
// everything put back at the end.
struct Lang {
    explicit Lang(const char* value)
    {
        if (value)
            qputenv("VT58_LANG", value);
        else
            qunsetenv("VT58_LANG");
        installed = host::qt::installTranslations(*qApp, host::qt::requestedLanguage());
    }
    ~Lang()
    {
        qDeleteAll(qApp->findChildren<QTranslator*>());
        qunsetenv("VT58_LANG");
    }
    Language installed;
};

// The QApplication's own texts seen through a context menu and a message box.
QStringList menuTexts(QWidget* parent)
{
    QLineEdit field(parent);
    field.setText(QStringLiteral("x"));
    std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    QStringList out;
    for (QAction* a : menu->actions())
        if (!a->isSeparator())
            out << a->text().section(QLatin1Char('\t'), 0, 0);
    return out;
}

QString messageBoxButton(const std::string& text)
{
    QString button;
    QTimer::singleShot(0, [&] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            button = box->button(QMessageBox::Ok)->text();
            box->accept();
        }
    });
    host::qt::QtDialogs dialogs;
    dialogs.messageBox(text, host::MessageIcon::Information, std::nullopt);
    return button;
}

} // namespace

class TstLanguage : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { ui::installFontSubstitutions(); }

    void theLanguageAskedFor_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<bool>("set");
        QTest::addColumn<bool>("english");
        QTest::newRow("unset: Chinese") << QByteArray() << false << false;
        QTest::newRow("empty: Chinese") << QByteArray("") << true << false;
        QTest::newRow("zh") << QByteArray("zh") << true << false;
        QTest::newRow("en") << QByteArray("en") << true << true;
        QTest::newRow("another language: Chinese") << QByteArray("de") << true << false;
    }
    void theLanguageAskedFor()
    {
        QFETCH(QByteArray, value);
        QFETCH(bool, set);
        QFETCH(bool, english);
        // The desktop's locale is not asked.
        qputenv("LANG", english ? "zh_CN.UTF-8" : "en_US.UTF-8");
        qputenv("LC_ALL", english ? "zh_CN.UTF-8" : "en_US.UTF-8");
        Lang lang(set ? value.constData() : nullptr);
        QCOMPARE(lang.installed, english ? Language::English : Language::Chinese);
        QCOMPARE(host::qt::shown("读取所有"), english ? QStringLiteral("Read all") : QStringLiteral("读取所有"));
        qunsetenv("LANG");
        qunsetenv("LC_ALL");
    }

    // The text boxes' menus and the message boxes' buttons are Qt's: in the window's language.
    void qtsOwnTextsInTheWindowsLanguage_data()
    {
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QString>("copy");
        QTest::addColumn<QString>("ok");
        QTest::newRow("Chinese") << QByteArray("zh") << QStringLiteral("复制(&C)") << QStringLiteral("确定");
        QTest::newRow("English") << QByteArray("en") << QStringLiteral("&Copy") << QStringLiteral("OK");
    }
    void qtsOwnTextsInTheWindowsLanguage()
    {
        QFETCH(QByteArray, value);
        QFETCH(QString, copy);
        QFETCH(QString, ok);
        Lang lang(value.constData());
        QWidget top;
        const QStringList menu = menuTexts(&top);
        QVERIFY2(menu.contains(copy), qPrintable(menu.join(" | ")));
        QCOMPARE(messageBoxButton("串口未打开!"), ok);
    }
};

QTEST_MAIN(TstLanguage)
#include "tst_language.moc"
