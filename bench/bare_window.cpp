// The reference of the idle figures: a bare Qt 6 window of the main window's size, started as
// vt58-tool is started, doing nothing; with --tick MS it also runs an empty precise timer, to
// show what the Qt event loop alone costs at the poll's pace.

#include "window/Layout.h"

#include <QApplication>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <string>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("bare");
    window.setFixedSize(vt58::window::clientWidth, vt58::window::clientHeight);
    window.show();
    QTimer tick;
    if (argc == 3 && std::strcmp(argv[1], "--tick") == 0) {
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [] {});
        tick.start(std::stoi(argv[2]));
    }
    return QApplication::exec();
}
