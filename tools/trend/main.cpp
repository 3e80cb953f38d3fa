// vt58-trend: live temperature trends of VT58 modules, logged as CSV, or a log reviewed.

#include "TrendLanguage.h"
#include "TrendOptions.h"
#include "TrendWindow.h"

#include "host/qt/CaretBlink.h"
#include "host/qt/QtSettings.h"
#include "host/qt/StopSignals.h"

#include <QApplication>

#include <csignal>
#include <cstdio>
#include <iostream>

int main(int argc, char** argv)
{
    using namespace vt58;
    trend::TrendOptions options;
    if (auto error = trend::parseTrendOptions(std::vector<std::string>(argv + 1, argv + argc), options)) {
        std::cerr << "vt58-trend: " << *error << "\n";
        return 2;
    }
    if (options.help) {
        std::cout << trend::trendHelpText();
        return 0;
    }
    if (options.version) {
        std::cout << "vt58-trend " VT58_VERSION "\n";
        return 0;
    }
    std::signal(SIGPIPE, SIG_IGN);
    // A picture for a script needs no display: drawn off the screen unless told otherwise.
    if (options.exportTo && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Before the polling thread exists, so that a stop signal reaches the window, which gives
    // the port back as it closes.
    host::qt::StopSignals::blockInThisProcess();
    QApplication app(argc, argv);
    host::qt::StopSignals stop;
    QApplication::setApplicationName("vt58-trend");
    QGuiApplication::setDesktopFileName("vt58-trend");
    trend::installTrendLanguage(app);
    host::qt::CaretBlink caret(app);
    host::qt::QtSettings settings;
    trend::TrendWindow window(settings, options);
    if (options.exportTo) {
        const QString picture = QString::fromLocal8Bit(options.exportTo->c_str());
        const bool svg = picture.endsWith(".svg", Qt::CaseInsensitive);
        const QSize size = options.size ? QSize(options.size->first, options.size->second) : QSize(1200, 700);
        if (!window.openLog(QString::fromLocal8Bit(options.review->c_str()))
            || !(svg ? window.exportSvg(picture, size) : window.exportPng(picture, size))) {
            std::cerr << "vt58-trend: " << window.statusText().toStdString() << "\n";
            return 1;
        }
        return 0;
    }
    window.show();
    if (options.review && !window.openLog(QString::fromLocal8Bit(options.review->c_str())))
        std::cerr << "vt58-trend: " << window.statusText().toStdString() << "\n";
    else if (options.port)
        window.startPolling();
    return app.exec();
}
