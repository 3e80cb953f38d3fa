// The references of the idle figures: a bare Qt 6 window of the main window's size, started as
// vt58-tool is started, doing nothing; with --tick MS it also runs an empty precise timer, to
// show what the Qt event loop alone costs at the poll's pace; with --standin it holds a handful
// of the main window's widget kinds with Chinese texts in its face, which is what the memory
// figure compares the tool with.

#include "ui/Appearance.h"
#include "window/Layout.h"

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QWidget>

#include <cstring>
#include <string>

namespace {
void fill(QWidget& window)
{
    vt58::ui::installFontSubstitutions();
    window.setFont(vt58::ui::songFont(vt58::window::windowFontPt));
    auto* group = new QGroupBox(QStringLiteral("通迅口"), &window);
    group->setGeometry(8, 8, 300, 120);
    auto* label = new QLabel(QStringLiteral("波特率"), group);
    label->setGeometry(10, 20, 60, 20);
    auto* rates = new QComboBox(group);
    rates->addItems({ QStringLiteral("300"), QStringLiteral("9600"), QStringLiteral("115200") });
    rates->setGeometry(80, 20, 100, 22);
    auto* field = new QLineEdit(QStringLiteral("25.3"), group);
    field->setGeometry(10, 50, 60, 22);
    auto* open = new QPushButton(QStringLiteral("打开"), group);
    open->setGeometry(80, 50, 60, 24);
    auto* monitor = new QPlainTextEdit(&window);
    monitor->setPlainText(
        QStringLiteral("发送: \r\n01 03 00 28 00 02 44 03\r\n接收: \r\n实时温度 读取所有 传感器类型设置"));
    monitor->setGeometry(8, 300, 690, 200);
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QWidget window;
    window.setWindowTitle("bare");
    window.setFixedSize(vt58::window::clientWidth, vt58::window::clientHeight);
    if (argc == 2 && std::strcmp(argv[1], "--standin") == 0)
        fill(window);
    window.show();
    QTimer tick;
    if (argc == 3 && std::strcmp(argv[1], "--tick") == 0) {
        tick.setTimerType(Qt::PreciseTimer);
        QObject::connect(&tick, &QTimer::timeout, [] {});
        tick.start(std::stoi(argv[2]));
    }
    return QApplication::exec();
}
