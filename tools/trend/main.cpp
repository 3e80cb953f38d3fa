// vt58-trend: live temperature trends of VT58 modules, logged as CSV, or a log reviewed.

#include "TrendLanguage.h"
#include "TrendOptions.h"
#include "TrendWindow.h"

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
    // Before the polling thread exists, so that a stop signal reaches the window, which gives
    // the port back as it closes.
    host::qt::StopSignals::blockInThisProcess();
    QApplication app(argc, argv);
    host::qt::StopSignals stop;
    QApplication::setApplicationName("vt58-trend");
    QGuiApplication::setDesktopFileName("vt58-trend");
    trend::installTrendLanguage(app);
    host::qt::QtSettings settings;
    trend::TrendWindow window(settings, options);
    window.show();
    if (options.review && !window.openLog(QString::fromLocal8Bit(options.review->c_str())))
        std::cerr << "vt58-trend: " << window.statusText().toStdString() << "\n";
    else if (options.port)
        window.startPolling();
    return app.exec();
}
