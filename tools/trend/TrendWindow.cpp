#include "TrendWindow.h"

#include "comm/PortMap.h"
#include "device/Rates.h"
#include "master/AddressList.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QDoubleSpinBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QSvgGenerator>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <cmath>
#include <set>

namespace vt58::trend {

namespace {

constexpr const char* App = "vt58-trend";
constexpr const char* Section = "Connection";

QColor seriesColor(std::size_t module, int channel)
{
    // Channels apart by hue within a module, modules apart by a larger turn of the wheel.
    static const int hues[] = { 210, 0, 120, 30, 280, 170, 330, 60 };
    const int hue = (hues[module % 8] + channel * 40) % 360;
    return QColor::fromHsv(hue, channel == ModuleTemp ? 120 : 230, channel == Ch2 ? 170 : 210);
}

QString channelName(int channel)
{
    switch (channel) {
    case Ch1:
        return QStringLiteral("CH1");
    case Ch2:
        return QStringLiteral("CH2");
    default:
        return TrendWindow::tr("模块");
    }
}

QString number(double v, int decimals)
{
    // No "-0.00" for a value that rounds to nothing.
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals))
        v = 0;
    return QString::number(v, 'f', decimals);
}

} // namespace

TrendWindow::TrendWindow(host::SettingsStore& settings, const TrendOptions& options, QWidget* parent)
    : QMainWindow(parent)
    , m_settings(settings)
{
    setWindowTitle(tr("VT58 温度趋势"));
    buildBar();

    auto* split = new QSplitter(this);
    m_chartArea = new QWidget(split);
    m_chartLayout = new QVBoxLayout(m_chartArea);
    m_chartLayout->setContentsMargins(0, 0, 0, 0);
    m_chartLayout->setSpacing(2);
    m_table = new QTableWidget(0, 6, split);
    m_table->setHorizontalHeaderLabels(
        { tr("序列"), tr("最新"), tr("最小"), tr("最大"), tr("平均"), tr("变化率 (℃/分)") });
    m_table->verticalHeader()->hide();
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == 0 && item->row() < static_cast<int>(m_series.size()))
            setSeriesVisible(item->row(), item->checkState() == Qt::Checked);
    });
    split->addWidget(m_chartArea);
    split->addWidget(m_table);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    m_table->setMinimumWidth(430);
    setCentralWidget(split);

    m_status = new QLabel(this);
    statusBar()->addWidget(m_status, 1);

    m_redraw.setSingleShot(true);
    m_redraw.setInterval(100);
    connect(&m_redraw, &QTimer::timeout, this, &TrendWindow::redraw);
    m_tableTimer.setSingleShot(true);
    m_tableTimer.setInterval(250);
    connect(&m_tableTimer, &QTimer::timeout, this, &TrendWindow::updateTable);
    m_followTimer.setInterval(1000);
    connect(&m_followTimer, &QTimer::timeout, this, &TrendWindow::followLog);

    loadSettings(options);
    rebuildCharts();
    resize(1200, 720);
}

TrendWindow::~TrendWindow()
{
    stopPolling();
}

void TrendWindow::buildBar()
{
    auto* bar = addToolBar(tr("连接"));
    bar->setMovable(false);
    auto label = [&](const QString& text) { bar->addWidget(new QLabel(text + " ", bar)); };

    label(tr("端口"));
    m_port = new QComboBox(bar);
    m_port->setEditable(true);
    m_port->setMinimumContentsLength(8);
    const comm::PortMap map = comm::PortMap::fromEnvironment();
    for (int n = comm::PortMap::FirstPort; n <= comm::PortMap::LastPort; ++n)
        if (const auto path = map.devicePath(n); path && QFileInfo::exists(QString::fromStdString(*path)))
            m_port->addItem(QStringLiteral("COM%1").arg(n));
    bar->addWidget(m_port);

    label(tr("波特率"));
    m_baud = new QComboBox(bar);
    for (std::size_t code = 0; code < device::BaudRates.size(); ++code)
        if (device::pcRuns(code))
            m_baud->addItem(QString::number(device::BaudRates[code]), device::BaudRates[code]);
    bar->addWidget(m_baud);
    label(tr("校验"));
    m_parity = new QComboBox(bar);
    m_parity->addItems({ QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even") });
    bar->addWidget(m_parity);
    label(tr("停止位"));
    m_stop = new QComboBox(bar);
    m_stop->addItems({ QStringLiteral("1"), QStringLiteral("2") });
    bar->addWidget(m_stop);
    label(tr("地址"));
    m_address = new QLineEdit(bar);
    m_address->setToolTip(tr("站地址, 例如 1 或 1,2,5-8"));
    m_address->setMaximumWidth(110);
    bar->addWidget(m_address);
    label(tr("间隔 (秒)"));
    m_interval = new QDoubleSpinBox(bar);
    m_interval->setRange(0.1, 3600);
    m_interval->setDecimals(1);
    m_interval->setValue(1);
    bar->addWidget(m_interval);
    label(tr("CSV 文件"));
    m_csv = new QLineEdit(bar);
    m_csv->setMinimumWidth(160);
    m_csv->setMaximumWidth(320);
    m_csv->setToolTip(tr("每个样本在采集时追加到此文件; 空着则写入数据目录下的新文件"));
    bar->addWidget(m_csv);
    auto* browse = new QPushButton(QStringLiteral("…"), bar);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString f = QFileDialog::getSaveFileName(this, tr("选择 CSV 文件"), m_csv->text(), tr("CSV 文件 (*.csv)"),
            nullptr, QFileDialog::DontConfirmOverwrite);
        if (!f.isEmpty())
            m_csv->setText(f);
    });
    bar->addWidget(browse);
    m_start = new QPushButton(tr("开始"), bar);
    m_start->setObjectName("start");
    connect(m_start, &QPushButton::clicked, this, [this] {
        if (polling())
            stopPolling();
        else
            startPolling();
    });
    bar->addWidget(m_start);

    auto* view = new QToolBar(tr("视图"), this);
    view->setMovable(false);
    addToolBarBreak();
    addToolBar(view);
    m_follow = view->addAction(tr("跟随"));
    m_follow->setCheckable(true);
    m_follow->setChecked(true);
    m_follow->setToolTip(tr("保持最新的样本可见; 缩放到过去时自动关闭"));
    connect(m_follow, &QAction::toggled, this, [this](bool on) {
        if (on != m_view.follow()) {
            m_view.setFollow(on);
            redraw();
        }
    });
    m_perModuleAction = view->addAction(tr("每个模块一图"));
    m_perModuleAction->setCheckable(true);
    m_perModuleAction->setChecked(true);
    connect(m_perModuleAction, &QAction::toggled, this, &TrendWindow::setPerModule);
    view->addAction(tr("全部显示"), this, [this] {
        m_view.showAll();
        redraw();
    });
    view->addSeparator();
    view->addAction(tr("导出 PNG"), this, [this] { exportChart(false); });
    view->addAction(tr("导出 SVG"), this, [this] { exportChart(true); });
    view->addAction(tr("打开日志"), this, [this] {
        const QString f = QFileDialog::getOpenFileName(this, tr("打开日志"), QString(), tr("CSV 文件 (*.csv)"));
        if (!f.isEmpty())
            openLog(f);
    });
}

void TrendWindow::loadSettings(const TrendOptions& o)
{
    auto read = [&](const char* key, const std::string& fallback) {
        return QString::fromStdString(m_settings.read(App, Section, key, fallback));
    };
    const master::PortSettings defaults;
    const master::PortSettings line = o.line.value_or(master::PortSettings {
        read("Baud", std::to_string(defaults.bitsPerSecond)).toInt(),
        std::clamp(read("Parity", "0").toInt(), 0, 2),
        std::clamp(read("Stop", "1").toInt(), 1, 2),
    });
    const QString port = o.port ? QString::fromStdString(*o.port) : read("Port", "");
    if (!port.isEmpty())
        m_port->setCurrentText(port);
    const int rate = m_baud->findData(line.bitsPerSecond);
    m_baud->setCurrentIndex(rate >= 0 ? rate : m_baud->findData(defaults.bitsPerSecond));
    m_parity->setCurrentIndex(line.parityCode);
    m_stop->setCurrentIndex(line.stopBits - 1);
    m_address->setText(
        o.addresses ? QString::fromStdString(master::addressListText(*o.addresses)) : read("Address", "1"));
    const double interval = o.intervalMs ? *o.intervalMs / 1000.0 : read("Interval", "1").toDouble();
    m_interval->setValue(interval > 0 ? interval : 1.0);
    m_csv->setText(o.csv ? QString::fromStdString(*o.csv) : read("Csv", ""));
    m_perModule = read("PerModule", "1") != "0";
    m_perModuleAction->setChecked(m_perModule);
}

void TrendWindow::saveSettings()
{
    auto write
        = [&](const char* key, const QString& value) { m_settings.write(App, Section, key, value.toStdString()); };
    write("Port", m_port->currentText());
    write("Baud", m_baud->currentText());
    write("Parity", QString::number(m_parity->currentIndex()));
    write("Stop", m_stop->currentText());
    write("Address", m_address->text());
    write("Interval", number(m_interval->value(), 1));
    write("Csv", m_csv->text());
    write("PerModule", m_perModule ? "1" : "0");
}

bool TrendWindow::startPolling()
{
    stopPolling();
    const auto addresses = master::parseAddressList(m_address->text().trimmed().toStdString());
    if (!addresses) {
        m_status->setText(tr("地址无效: 请填 1 到 247, 例如 1 或 1,2,5-8"));
        return false;
    }
    if (m_port->currentText().trimmed().isEmpty()) {
        m_status->setText(tr("请选择端口"));
        return false;
    }
    PollPlan plan;
    plan.target.port = m_port->currentText().trimmed().toStdString();
    plan.target.line = { m_baud->currentData().toInt(), m_parity->currentIndex(), m_stop->currentIndex() + 1 };
    plan.addresses = *addresses;
    plan.intervalMs = static_cast<int>(std::lround(m_interval->value() * 1000));
    saveSettings();

    QString csv = m_csv->text().trimmed();
    if (csv.isEmpty()) {
        // Samples are never only on the screen: without a file named, a new one in the data folder.
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/vt58-trend";
        QDir().mkpath(dir);
        csv = dir + QDateTime::currentDateTime().toString("/'trend-'yyyyMMdd-HHmmss'.csv'");
    }

    m_followTimer.stop();
    m_review.reset();
    m_store.clear();
    m_view = TimeView();
    m_follow->setChecked(true);
    rebuildSeries();

    PollWorker::Hooks hooks;
    hooks.sample = [this](const record::Sample& s) {
        QMetaObject::invokeMethod(
            this, [this, s] { addSample(s); }, Qt::QueuedConnection);
    };
    hooks.note = [this](LineEvent e, const std::string& text) {
        QMetaObject::invokeMethod(
            this, [this, e, t = QString::fromStdString(text)] { showLineEvent(e, t); }, Qt::QueuedConnection);
    };
    hooks.logFailed = [this](const std::string& path) {
        QMetaObject::invokeMethod(
            this,
            [this, p = QString::fromStdString(path)] {
                m_status->setText(tr("日志写入失败, 之后的样本不再记录: %1").arg(p));
            },
            Qt::QueuedConnection);
    };
    m_worker = std::make_unique<PollWorker>(plan, hooks);
    if (const auto error = m_worker->start(csv.toStdString())) {
        m_worker.reset();
        m_status->setText(tr("日志打不开: %1").arg(QString::fromStdString(*error)));
        return false;
    }
    m_logPath = csv;
    setWindowTitle(tr("VT58 温度趋势") + " - " + m_port->currentText().trimmed());
    m_start->setText(tr("停止"));
    m_status->setText(tr("正在打开 %1, 日志: %2").arg(m_port->currentText(), csv));
    return true;
}

void TrendWindow::stopPolling()
{
    if (!m_worker)
        return;
    m_worker->stop();
    m_worker.reset();
    // Samples posted before the stop still reach the store.
    QCoreApplication::sendPostedEvents(this);
    m_start->setText(tr("开始"));
    m_status->setText(tr("已停止; 日志: %1").arg(m_logPath));
}

bool TrendWindow::openLog(const QString& path)
{
    stopPolling();
    auto review = std::make_unique<LogFollower>();
    if (const auto error = review->open(path.toStdString())) {
        m_status->setText(tr("日志打不开: %1").arg(QString::fromStdString(*error)));
        return false;
    }
    m_store.clear();
    m_view = TimeView();
    const auto progress = review->readMore(m_store);
    if (progress.error) {
        m_store.clear();
        m_status->setText(tr("不是趋势日志: %1").arg(QString::fromStdString(*progress.error)));
        return false;
    }
    m_review = std::move(review);
    m_logPath = path;
    setWindowTitle(tr("VT58 温度趋势") + " - " + QFileInfo(path).fileName());
    rebuildSeries();
    m_view.dataChanged(m_store.firstTime(), m_store.lastTime());
    m_view.showAll();
    m_follow->setChecked(true);
    m_followTimer.start();
    m_status->setText(tr("查看日志 %1: %2 个样本").arg(path).arg(m_store.points() / ChannelCount));
    storeChanged();
    redraw();
    return true;
}

void TrendWindow::followLog()
{
    if (!m_review)
        return;
    const auto progress = m_review->readMore(m_store);
    if (progress.restarted)
        rebuildSeries();
    if (progress.rows > 0 || progress.restarted)
        storeChanged();
}

void TrendWindow::addSample(const record::Sample& s)
{
    m_store.append(s);
    storeChanged();
}

void TrendWindow::storeChanged()
{
    if (m_store.tracks().size() != m_seriesTracks)
        rebuildSeries();
    m_view.dataChanged(m_store.firstTime(), m_store.lastTime());
    if (!m_redraw.isActive())
        m_redraw.start();
    emit samplesAdded();
}

void TrendWindow::showLineEvent(LineEvent e, const QString& text)
{
    QString shown;
    switch (e) {
    case LineEvent::Opened:
        shown = tr("已打开 %1").arg(text);
        break;
    case LineEvent::CannotOpen:
        shown = tr("端口打不开, 每秒重试: %1").arg(text);
        break;
    case LineEvent::Lost:
        shown = tr("端口丢失, 每秒重试同一路径: %1").arg(text);
        break;
    case LineEvent::Back:
        shown = tr("端口已恢复, 继续采集: %1").arg(text);
        break;
    }
    m_status->setText(shown);
    emit lineEvent(static_cast<int>(e), text);
}

QString TrendWindow::statusText() const
{
    return m_status->text();
}

void TrendWindow::rebuildSeries()
{
    std::vector<bool> hidden;
    for (const SeriesInfo& s : m_series)
        hidden.push_back(!s.visible);
    m_series.clear();
    std::set<std::string> ports;
    for (const auto& t : m_store.tracks())
        ports.insert(t->port());
    for (std::size_t m = 0; m < m_store.tracks().size(); ++m) {
        const Track& t = *m_store.tracks()[m];
        const QString module
            = (ports.size() > 1 ? QString::fromStdString(t.port()) + " " : QString()) + tr("地址 %1").arg(t.address());
        for (int c = 0; c < ChannelCount; ++c) {
            SeriesInfo s;
            s.track = &t;
            s.channel = c;
            s.color = seriesColor(m, c);
            s.name = module + " " + channelName(c);
            s.visible = m_series.size() >= hidden.size() || !hidden[m_series.size()];
            m_series.push_back(s);
        }
    }
    m_seriesTracks = m_store.tracks().size();

    const QSignalBlocker block(m_table);
    m_table->setRowCount(static_cast<int>(m_series.size()));
    for (std::size_t k = 0; k < m_series.size(); ++k) {
        auto* item = new QTableWidgetItem(m_series[k].name);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(m_series[k].visible ? Qt::Checked : Qt::Unchecked);
        item->setForeground(m_series[k].color);
        m_table->setItem(static_cast<int>(k), 0, item);
        for (int col = 1; col < 6; ++col)
            m_table->setItem(static_cast<int>(k), col, new QTableWidgetItem());
    }
    rebuildCharts();
}

void TrendWindow::rebuildCharts()
{
    for (TrendChart* c : m_charts)
        delete c;
    m_charts.clear();
    auto add = [&](std::vector<int> members, const QString& title) {
        auto* chart = new TrendChart(m_series, m_view, m_chartArea);
        chart->setMembers(std::move(members), title);
        connect(chart, &TrendChart::viewChanged, this, [this] {
            if (m_follow->isChecked() != m_view.follow()) {
                const QSignalBlocker block(m_follow);
                m_follow->setChecked(m_view.follow());
            }
            redraw();
        });
        m_chartLayout->addWidget(chart);
        m_charts.push_back(chart);
    };
    if (m_perModule && m_store.tracks().size() > 1) {
        for (std::size_t m = 0; m < m_store.tracks().size(); ++m) {
            const Track& t = *m_store.tracks()[m];
            const int base = static_cast<int>(m * ChannelCount);
            QString title = tr("地址 %1").arg(t.address());
            if (t.id())
                title += QStringLiteral(" (ID %1)").arg(*t.id());
            add({ base, base + 1, base + 2 }, title);
        }
    } else {
        std::vector<int> all(m_series.size());
        for (std::size_t k = 0; k < all.size(); ++k)
            all[k] = static_cast<int>(k);
        add(std::move(all), QString());
    }
    redraw();
}

void TrendWindow::setPerModule(bool on)
{
    if (on == m_perModule)
        return;
    m_perModule = on;
    if (m_perModuleAction->isChecked() != on)
        m_perModuleAction->setChecked(on);
    rebuildCharts();
}

void TrendWindow::setSeriesVisible(int k, bool visible)
{
    if (k < 0 || k >= static_cast<int>(m_series.size()))
        return;
    m_series[static_cast<std::size_t>(k)].visible = visible;
    if (auto* item = m_table->item(k, 0); item && (item->checkState() == Qt::Checked) != visible) {
        const QSignalBlocker block(m_table);
        item->setCheckState(visible ? Qt::Checked : Qt::Unchecked);
    }
    redraw();
}

void TrendWindow::redraw()
{
    if (m_follow->isChecked() != m_view.follow()) {
        const QSignalBlocker block(m_follow);
        m_follow->setChecked(m_view.follow());
    }
    for (TrendChart* c : m_charts)
        c->update();
    if (!m_tableTimer.isActive())
        m_tableTimer.start();
}

void TrendWindow::updateTable()
{
    const QSignalBlocker block(m_table);
    for (std::size_t k = 0; k < m_series.size(); ++k) {
        const SeriesInfo& s = m_series[k];
        const SeriesStats st = statsOf(*s.track, s.channel, m_view.from(), m_view.to());
        const int row = static_cast<int>(k);
        auto set = [&](int col, const QString& text) {
            if (auto* item = m_table->item(row, col))
                item->setText(text);
        };
        set(1, st.last ? number(*st.last, 1) : QStringLiteral("—"));
        set(2, st.count ? number(st.min, 1) : QString());
        set(3, st.count ? number(st.max, 1) : QString());
        set(4, st.count ? number(st.mean, 2) : QString());
        set(5, st.slopePerMinute ? number(*st.slopePerMinute, 2) : QString());
    }
}

QImage TrendWindow::renderImage()
{
    const QSize size = m_chartArea->size().expandedTo(QSize(800, 400));
    QImage image(size, QImage::Format_RGB32);
    image.fill(Qt::white);
    QPainter p(&image);
    const int h = size.height() / std::max<int>(1, static_cast<int>(m_charts.size()));
    for (std::size_t k = 0; k < m_charts.size(); ++k)
        m_charts[k]->render(p, QRect(0, static_cast<int>(k) * h, size.width(), h));
    return image;
}

bool TrendWindow::exportPng(const QString& path)
{
    return renderImage().save(path, "PNG");
}

bool TrendWindow::exportSvg(const QString& path)
{
    const QSize size = m_chartArea->size().expandedTo(QSize(800, 400));
    QSvgGenerator svg;
    svg.setFileName(path);
    svg.setSize(size);
    svg.setViewBox(QRect(QPoint(0, 0), size));
    svg.setTitle(windowTitle());
    QPainter p;
    if (!p.begin(&svg))
        return false;
    const int h = size.height() / std::max<int>(1, static_cast<int>(m_charts.size()));
    for (std::size_t k = 0; k < m_charts.size(); ++k)
        m_charts[k]->render(p, QRect(0, static_cast<int>(k) * h, size.width(), h));
    return p.end();
}

void TrendWindow::exportChart(bool svg)
{
    const QString filter = svg ? tr("SVG 图像 (*.svg)") : tr("PNG 图像 (*.png)");
    QString f = QFileDialog::getSaveFileName(this, tr("导出图表"), QString(), filter);
    if (f.isEmpty())
        return;
    const QString suffix = svg ? ".svg" : ".png";
    if (!f.endsWith(suffix, Qt::CaseInsensitive))
        f += suffix;
    const bool ok = svg ? exportSvg(f) : exportPng(f);
    m_status->setText(ok ? tr("已导出 %1").arg(f) : tr("导出失败: %1").arg(f));
}

} // namespace vt58::trend
