// The reference of the idle figures: a bare Qt 6 window of the main window's size, started as
// vt58-tool is started, doing nothing.

#include "window/Layout.h"

#include <QApplication>
#include <QWidget>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("bare");
    window.setFixedSize(vt58::window::clientWidth, vt58::window::clientHeight);
    window.show();
    return QApplication::exec();
}
