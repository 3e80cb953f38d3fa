/*
 * Shows temperature samples as charts and a table of figures, taken either from a live poll or
 * from a log that is followed as it grows. Both sources fill m_store: the worker's hooks queue
 * samples to addSample, and followLog reads new rows on a timer. storeChanged then rebuilds the
 * series if tracks were added, passes the time range to m_view and starts the redraw timer; redraw
 * repaints the charts and starts the table's timer. The charts hold references to m_series and
 * m_view, so both are changed in place. Exports render the same charts into memory before a file
 * is written.
 */
#include "TrendWindow.h"

#include "comm/PortMap.h"
#include "device/Rates.h"
#include "host/ReplaceFile.h"
#include "master/AddressList.h"

#include <QAction>
#include <QApplication>
#include <QBuffer>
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
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStandardPaths>
#include <QStatusBar>
#include <QStyle>
#include <QSvgGenerator>
#include <QTableWidget>
#include <QToolBar>
#include <QVBoxLayout>

#include <cerrno>
#include <cmath>
#include <set>
#include <sys/stat.h>

namespace vt58::trend {

namespace {

// This and Section are part of the key of each saved value: with either changed, loadSettings no
// longer finds what was stored and uses its fallbacks.
constexpr const char* App = "vt58-trend";
constexpr const char* Section = "Connection";

// Why what the name holds now (looked at, not followed) is no file to write: a link, folder,
// FIFO or device; nothing for a regular file or none. exists says whether there is one.
std::optional<host::ReplaceFailure> notAFileAt(const QString& path, bool* exists = nullptr)
{
    const QByteArray name = QFile::encodeName(path);
    struct stat st { };
    // A failed lstat, be it for a missing folder or a lack of permission, counts as nothing there.
    // The later attempt to open or write the file then reports the real error.
    const bool there = ::lstat(name.constData(), &st) == 0;
    if (exists)
        *exists = there;
    return there ? host::notAFileToReplace(name.toStdString(), st.st_mode) : std::nullopt;
}

QColor seriesColor(std::size_t module, int channel)
{
    // Channels apart by hue within a module, modules apart by a larger turn of the wheel.
    static const int hues[] = { 210, 0, 120, 30, 280, 170, 330, 60 };
    // Eight modules have a base hue of their own and the ninth starts over. Channel index 2 of
    // module index 6 gives 330 + 80 = 410, which wraps to 50.
    const int hue = (hues[module % 8] + channel * 40) % 360;
    // Hue alone does not part the channels: the module's own temperature is paler, and CH2 is
    // darker than the others.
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
        // Goes through TrendWindow::tr because a free function has no translation context of its
        // own.
        return TrendWindow::tr("模块");
    }
}

// With one decimal the limit is 0.05: -0.04 becomes 0 and prints "0.0", while -0.06 prints "-0.1".
QString number(double v, int decimals)
{
    // No "-0.00" for a value that rounds to nothing.
    if (std::fabs(v) < 0.5 * std::pow(10.0, -decimals))
        v = 0;
    return QString::number(v, 'f', decimals);
}

} // namespace

// The order of the steps counts. buildBar makes the widgets that loadSettings fills, and the chart
// layout, the table and the timers must exist before rebuildCharts, which adds to the layout and
// ends in a redraw.
TrendWindow::TrendWindow(host::SettingsStore& settings, const TrendOptions& options, QWidget* parent)
    : QMainWindow(parent)
    , m_settings(settings)
    , m_connectTimeoutMs(options.connectTimeoutMs)
{
    setWindowTitle(tr("VT58 温度趋势"));
    buildBar();

    auto* split = new QSplitter(this);
    // Charts share the height down to their least; more modules than fit scroll, and only the
    // charts in sight are painted.
    m_scroll = new QScrollArea(split);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_chartArea = new QWidget(m_scroll);
    m_scroll->setWidget(m_chartArea);
    m_chartLayout = new QVBoxLayout(m_chartArea);
    m_chartLayout->setContentsMargins(0, 0, 0, 0);
    m_chartLayout->setSpacing(2);
    m_table = new QTableWidget(0, 6, split);
    m_table->setHorizontalHeaderLabels(
        { tr("序列"), tr("最新"), tr("最小"), tr("最大"), tr("平均"), tr("变化率 (℃/分)") });
    m_table->verticalHeader()->hide();
    // Columns sized once per set of series, not to their contents at every figure: that
    // measured every row at each change, a time that grew with the square of the rows.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->setSelectionMode(QAbstractItemView::NoSelection);
    // itemChanged also fires when the program writes to a cell, so the code that fills or updates
    // the table blocks the table's signals. What arrives here is then the user's click on a check
    // box in column 0.
    connect(m_table, &QTableWidget::itemChanged, this, [this](QTableWidgetItem* item) {
        if (item->column() == 0 && item->row() < static_cast<int>(m_series.size()))
            setSeriesVisible(item->row(), item->checkState() == Qt::Checked);
    });
    split->addWidget(m_scroll);
    split->addWidget(m_table);
    split->setStretchFactor(0, 1);
    split->setStretchFactor(1, 0);
    m_table->setMinimumWidth(430);
    setCentralWidget(split);

    m_status = new QLabel(this);
    statusBar()->addWidget(m_status, 1);

    // A burst of samples costs one redraw: the first starts this timer and the others find it
    // running.
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(100);
    connect(&m_redraw, &QTimer::timeout, this, &TrendWindow::redraw);
    m_tableTimer.setSingleShot(true);
    // The figures are computed for each series over the whole view, so they are renewed less often
    // than the charts are repainted.
    m_tableTimer.setInterval(250);
    connect(&m_tableTimer, &QTimer::timeout, this, &TrendWindow::updateTable);
    m_followTimer.setInterval(1000);
    connect(&m_followTimer, &QTimer::timeout, this, &TrendWindow::followLog);

    loadSettings(options);
    rebuildCharts();
    resize(1200, 720);
}

// Polling must end while the widgets and the store still exist, since stopPolling delivers the
// last queued samples and writes to the status line.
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
    // Offers the mapped ports whose device path exists right now. The box is editable, so a device
    // path, a URL or a port plugged in later can be typed.
    for (int n = comm::PortMap::FirstPort; n <= comm::PortMap::LastPort; ++n)
        if (const auto path = map.devicePath(n); path && QFileInfo::exists(QString::fromStdString(*path)))
            m_port->addItem(QStringLiteral("COM%1").arg(n));
    bar->addWidget(m_port);

    label(tr("波特率"));
    m_baud = new QComboBox(bar);
    // The rate is kept twice, as text for saveSettings and as a number in the item's data for
    // startPolling and for findData in loadSettings.
    for (std::size_t code = 0; code < device::BaudRates.size(); ++code)
        if (device::pcRuns(code))
            m_baud->addItem(QString::number(device::BaudRates[code]), device::BaudRates[code]);
    bar->addWidget(m_baud);
    label(tr("校验"));
    m_parity = new QComboBox(bar);
    // The order is a rule: startPolling uses the index as the parity code.
    m_parity->addItems({ QStringLiteral("None"), QStringLiteral("Odd"), QStringLiteral("Even") });
    bar->addWidget(m_parity);
    label(tr("停止位"));
    m_stop = new QComboBox(bar);
    // Index + 1 is the number of stop bits, in startPolling and, the other way round, in
    // loadSettings.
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
        // No question about overwriting, because samples are appended to the chosen file and do
        // not replace it.
        const QString f = QFileDialog::getSaveFileName(this, tr("选择 CSV 文件"), m_csv->text(), tr("CSV 文件 (*.csv)"),
            nullptr, QFileDialog::DontConfirmOverwrite);
        if (!f.isEmpty())
            m_csv->setText(f);
    });
    bar->addWidget(browse);
    m_start = new QPushButton(tr("开始"), bar);
    m_start->setObjectName("start");
    // The button's text is set by startPolling and stopPolling, not here, so a start that fails
    // leaves it at the text for starting.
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
    // When code merely brings the action into line with the view, the two already agree and
    // nothing more happens. Without the test, such a change would set the view and redraw again.
    connect(m_follow, &QAction::toggled, this, [this](bool on) {
        if (on != m_view.follow()) {
            m_view.setFollow(on);
            redraw();
        }
    });
    m_perModuleAction = view->addAction(tr("每个模块一图"));
    m_perModuleAction->setCheckable(true);
    m_perModuleAction->setChecked(true);
    // Connected after setChecked, so that the initial state does not run setPerModule while the
    // chart layout has yet to be made.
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

// Fills the widgets, which startPolling reads later: a value from the command line wins over the
// saved one, and the saved one over the default. Nothing is written back here, so an option given
// once is not stored until polling starts.
void TrendWindow::loadSettings(const TrendOptions& o)
{
    auto read = [&](const char* key, const std::string& fallback) {
        return QString::fromStdString(m_settings.read(App, Section, key, fallback));
    };
    const master::PortSettings defaults;
    // Taken as a whole: if the command line set any part of the line, no saved part is used. Saved
    // numbers are clamped because they become indexes into the boxes.
    const master::PortSettings line = o.line.value_or(master::PortSettings {
        read("Baud", std::to_string(defaults.bitsPerSecond)).toInt(),
        std::clamp(read("Parity", "0").toInt(), 0, 2),
        std::clamp(read("Stop", "1").toInt(), 1, 2),
    });
    const QString port = o.port ? QString::fromStdString(*o.port) : read("Port", "");
    if (!port.isEmpty())
        m_port->setCurrentText(port);
    // A rate that is not in the box gives -1 and falls back to the default. Unreadable saved text
    // ends there too, since toInt makes it 0.
    const int rate = m_baud->findData(line.bitsPerSecond);
    m_baud->setCurrentIndex(rate >= 0 ? rate : m_baud->findData(defaults.bitsPerSecond));
    m_parity->setCurrentIndex(line.parityCode);
    m_stop->setCurrentIndex(line.stopBits - 1);
    m_address->setText(
        o.addresses ? QString::fromStdString(master::addressListText(*o.addresses)) : read("Address", "1"));
    const double interval = o.intervalMs ? *o.intervalMs / 1000.0 : read("Interval", "1").toDouble();
    // Unreadable saved text turns into 0 and so into one second; the spin box itself holds the
    // value within 0.1 to 3600.
    m_interval->setValue(interval > 0 ? interval : 1.0);
    m_csv->setText(o.csv ? QString::fromStdString(*o.csv) : read("Csv", ""));
    // Set before the action, so that the toggled signal finds setPerModule with nothing to change.
    // The constructor builds the charts right afterwards.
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

// Ends a running poll first, so a refusal leaves nothing polling, with its reason in the status
// line. Refusals up to the check of the log's name keep the old curves on screen; a failure of the
// worker's start comes after the store has been cleared.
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
    // The line as the window says it, in its own language.
    const QString parity[] = { tr("无校验"), tr("奇校验"), tr("偶校验") };
    // Kept in a member because troubleText and showLineEvent quote it later, when the fields may
    // already hold other values.
    m_lineText = tr("%1, %2 bit/s, %3, %4 位停止位")
                     .arg(m_port->currentText().trimmed())
                     .arg(plan.target.line.bitsPerSecond)
                     .arg(parity[std::clamp(plan.target.line.parityCode, 0, 2)])
                     .arg(plan.target.line.stopBits);
    plan.addresses = *addresses;
    plan.intervalMs = static_cast<int>(std::lround(m_interval->value() * 1000));
    plan.target.connectTimeoutMs = m_connectTimeoutMs;
    // Saved before a log name is made up below. An empty CSV field is thus stored as empty, and
    // the next run gets a new file again.
    saveSettings();

    QString csv = m_csv->text().trimmed();
    if (csv.isEmpty()) {
        // Samples are never only on the screen: without a file named, a new one in the data folder.
        const QString dir = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/vt58-trend";
        QDir().mkpath(dir);
        // Text in single quotes is literal for toString; the letters between are date and time
        // fields. The name counts seconds, so runs started in different seconds get different
        // files.
        csv = dir + QDateTime::currentDateTime().toString("/'trend-'yyyyMMdd-HHmmss'.csv'");
    }

    // A link, FIFO or device at the log's name is refused here, unopened: opening a device
    // wakes it, and the reason is the window's to say.
    if (const auto why = notAFileAt(csv)) {
        m_status->setText(tr("日志打不开: %1").arg(replaceText(csv, *why)));
        return false;
    }

    // The log's follower goes before the store is emptied; otherwise its timer could mix rows of
    // the log into the live samples.
    m_followTimer.stop();
    m_review.reset();
    m_store.clear();
    // Assigned in place, because the charts hold a reference to this very object.
    m_view = TimeView();
    m_follow->setChecked(true);
    // The series still point at tracks from before the clear, so they must be rebuilt before
    // control returns to the event loop and something paints or computes from them.
    rebuildSeries();

    PollWorker::Hooks hooks;
    // Each hook copies its data into a queued call, so the store and the widgets are touched in
    // the window's thread, whichever thread the worker calls from. With this as context, calls
    // still pending are dropped when the window is destroyed.
    hooks.sample = [this](const record::Sample& s) {
        QMetaObject::invokeMethod(
            this, [this, s] { addSample(s); }, Qt::QueuedConnection);
    };
    hooks.note = [this](LineEvent e, const LineNote& note) {
        QMetaObject::invokeMethod(
            this, [this, e, note] { showLineEvent(e, note); }, Qt::QueuedConnection);
    };
    hooks.logFailed = [this](const std::string& path) {
        QMetaObject::invokeMethod(
            this,
            [this, p = QString::fromStdString(path)] {
                // Only the status line changes. The worker is not stopped here, so samples that
                // still arrive go on into the charts.
                m_status->setText(tr("日志写入失败, 之后的样本不再记录: %1").arg(p));
            },
            Qt::QueuedConnection);
    };
    m_worker = std::make_unique<PollWorker>(plan, hooks);
    if (const auto error = m_worker->start(csv.toStdString())) {
        // Dropped at once, so that stopPolling does not take a worker that failed to start for a
        // running one.
        m_worker.reset();
        m_status->setText(tr("日志打不开: %1").arg(QString::fromStdString(*error)));
        return false;
    }
    // Set only once the log is open: the stop message and suggestedExportName build on it.
    m_logPath = csv;
    setWindowTitle(tr("VT58 温度趋势") + " - " + m_port->currentText().trimmed());
    m_start->setText(tr("停止"));
    m_status->setText(tr("正在打开 %1, 日志: %2").arg(m_port->currentText(), csv));
    return true;
}

// Does nothing without a worker, so startPolling, openLog and the destructor may call it at any
// time. Queued line events are delivered along with the samples, and the stop message is written
// after them so that it is what remains.
void TrendWindow::stopPolling()
{
    if (!m_worker)
        return;
    m_worker->stop();
    // With the worker gone nothing new is queued, and one pass delivers the rest. Callers that
    // clear the store next depend on this: a sample left in the queue would land among the data of
    // the next run.
    m_worker.reset();
    // Samples posted before the stop still reach the store.
    QCoreApplication::sendPostedEvents(this);
    m_start->setText(tr("开始"));
    m_status->setText(tr("已停止; 日志: %1").arg(m_logPath));
}

QString TrendWindow::problemText(const QString& path, const LogProblem& problem)
{
    switch (problem.kind) {
    case LogProblem::Kind::CannotOpen:
        return tr("%1 打不开: %2").arg(path, errorText(problem.error));
    case LogProblem::Kind::NotAFile:
        return tr("%1 不是普通文件 (而是%2): 请选择一个日志文件").arg(path, whatText(problem.what));
    case LogProblem::Kind::NoHeader:
        return tr("%1 不是趋势日志: 第一行没有 time 列").arg(path);
    case LogProblem::Kind::NotAWatchLog:
        // Only the first missing column is named, so for this kind the list must hold at least
        // one.
        if (problem.applyReport)
            return tr("%1 是 vt58ctl apply 的报告, 不是趋势日志: 它没有 %2 列")
                .arg(path, QString::fromStdString(problem.missing.front()));
        return tr("%1 不是趋势日志: 它没有 %2 列").arg(path, QString::fromStdString(problem.missing.front()));
    }
    return {};
}

// Turns an errno value into a text in the window's language. Errors that mean the same to the user
// share one, such as a full disk and a used-up quota; the rest show their number.
QString TrendWindow::errorText(int error)
{
    switch (error) {
    case ENOENT:
        return tr("文件不存在");
    case EACCES:
    case EPERM:
        return tr("没有权限");
    case ENOSPC:
    case EDQUOT:
        return tr("磁盘已满");
    case EROFS:
        return tr("文件系统只读");
    case EISDIR:
        return tr("这是一个文件夹");
    case ENOTDIR:
        return tr("路径中有一段不是文件夹");
    case ENAMETOOLONG:
        return tr("名称太长");
    case ELOOP:
        return tr("符号链接太多");
    case EIO:
        return tr("读写错误");
    case EBUSY:
        return tr("设备忙");
    case ENXIO:
    case ENODEV:
        return tr("设备不在了");
    default:
        return tr("系统错误 %1").arg(error);
    }
}

QString TrendWindow::whatText(host::ReplaceFailure::What what)
{
    using What = host::ReplaceFailure::What;
    switch (what) {
    case What::Folder:
        return tr("文件夹");
    case What::Fifo:
        return tr("FIFO");
    case What::Device:
        return tr("设备");
    case What::Socket:
        return tr("套接字");
    case What::Other:
        break;
    }
    return tr("特殊文件");
}

bool TrendWindow::openLog(const QString& path)
{
    stopPolling();
    // Opened in a local follower first: if that fails, the curves on screen and m_review stay as
    // they were, though polling has already been stopped.
    auto review = std::make_unique<LogFollower>();
    if (const auto problem = review->open(path.toStdString())) {
        m_status->setText(tr("日志打不开: %1").arg(problemText(path, *problem)));
        return false;
    }
    m_store.clear();
    m_view = TimeView();
    const auto progress = review->readMore(m_store);
    if (progress.error) {
        m_store.clear();
        rebuildSeries();
        m_status->setText(problemText(path, *progress.error));
        return false;
    }
    m_review = std::move(review);
    m_logPath = path;
    setWindowTitle(tr("VT58 温度趋势") + " - " + QFileInfo(path).fileName());
    rebuildSeries();
    // The view gets the log's time range before showAll is asked to take all of it in.
    m_view.dataChanged(m_store.firstTime(), m_store.lastTime());
    m_view.showAll();
    m_follow->setChecked(true);
    m_followTimer.start();
    showReviewCount();
    storeChanged();
    redraw();
    // A log is there to be looked at: the keys zoom and pan it at once.
    if (!m_charts.empty())
        m_charts.front()->setFocus();
    return true;
}

void TrendWindow::showReviewCount()
{
    // The store counts points per channel, so dividing by the channels gives samples.
    m_status->setText(tr("查看日志 %1: %2 个样本").arg(m_logPath).arg(m_store.points() / ChannelCount));
}

void TrendWindow::followLog()
{
    if (!m_review)
        return;
    const auto progress = m_review->readMore(m_store);
    // storeChanged notices new tracks by their number alone. A log that started over may have as
    // many tracks as before, so the series, which point at the old ones, are rebuilt here in any
    // case.
    if (progress.restarted)
        rebuildSeries();
    // A tick without news leaves the status line alone, so a message such as the result of an
    // export stays readable.
    if (progress.rows > 0 || progress.restarted) {
        showReviewCount();
        storeChanged();
    }
}

void TrendWindow::addSample(const record::Sample& s)
{
    m_store.append(s);
    storeChanged();
}

void TrendWindow::storeChanged()
{
    // Comes first, so that a track that has just appeared has its series, table rows and chart
    // before the redraw.
    if (m_store.tracks().size() != m_seriesTracks)
        rebuildSeries();
    m_view.dataChanged(m_store.firstTime(), m_store.lastTime());
    // A running timer is not restarted. Restarting it would put the redraw off for as long as
    // samples came faster than its interval.
    if (!m_redraw.isActive())
        m_redraw.start();
    emit samplesAdded();
}

// Words the cause in the window's language. note.networkLine decides which of the two cause fields
// is read; causes without a text of their own fall through to the general sentence at the end of
// each half.
QString TrendWindow::troubleText(const LineNote& note) const
{
    using Cause = comm::TermiosSerial::Cause;
    const QString port = QString::fromStdString(note.port);
    if (note.networkLine) {
        using Net = comm::NetworkSerial::Cause;
        const QString host = QString::fromStdString(note.host);
        switch (note.network) {
        // No connect error on a network line means that the connection had been made and was then
        // closed.
        case Net::None:
            return tr("%1 的服务器断开了连接").arg(port);
        case Net::NotResolved:
            return tr("无法解析主机名 %1").arg(host);
        case Net::Refused:
            return tr("%1 拒绝连接").arg(host);
        case Net::TimedOut:
            // arg() fills the lowest-numbered marker first, not the leftmost: the host goes to %1
            // and the milliseconds to %2, although %2 stands first. Translations may order them as
            // they like.
            return tr("%2 ms 内连不上 %1").arg(host).arg(note.timeoutMs);
        case Net::Unreachable:
            return tr("到 %1 的网络不通").arg(host);
        case Net::Rfc2217Refused:
            return tr("%1 不接受 RFC 2217 串口控制").arg(port);
        case Net::SettingsRefused:
            return tr("%1 未确认串口设置 (%2)").arg(port, m_lineText);
        case Net::BadUrl:
        case Net::Failed:
            break;
        }
        return tr("%1 连不上").arg(port);
    }
    switch (note.cause) {
    case Cause::NotMapped:
        return tr("%1 不在端口表中").arg(port);
    case Cause::Missing:
        return tr("%1 不存在").arg(port);
    case Cause::NoPermission:
        return tr("没有打开 %1 的权限").arg(port);
    case Cause::Busy: {
        QStringList who;
        // A lock file that names no process yet is no program to name.
        for (const auto& h : note.holders)
            if (h.pid != 0)
                who << tr("%1 (进程 %2)")
                           .arg(h.command.empty() ? tr("某个程序") : QString::fromStdString(h.command))
                           .arg(h.pid);
        // Holders without a process number were skipped above, so the list can be empty even when
        // the note names some.
        return who.isEmpty() ? tr("%1 被另一个程序占用").arg(port) : tr("%1 被 %2 占用").arg(port, who.join(", "));
    }
    case Cause::NotSerial:
        return tr("%1 不是串口").arg(port);
    case Cause::Console:
        return tr("%1 是系统控制台, 不会打开").arg(port);
    case Cause::OwnTerminal:
        return tr("%1 是本程序自己的终端, 不会打开").arg(port);
    case Cause::Failed:
        return tr("%1 打不开: %2").arg(port, errorText(note.error));
    case Cause::None:
        break;
    }
    // Reached when opening gave no cause: the port was there and then went away or refused its
    // settings, hence the line's settings in the text.
    return tr("%1 已断开或不接受设置 (%2)").arg(port, m_lineText);
}

void TrendWindow::showLineEvent(LineEvent e, const LineNote& note)
{
    QString shown;
    switch (e) {
    case LineEvent::Opened:
        shown = tr("已打开 %1").arg(m_lineText);
        break;
    case LineEvent::CannotOpen:
        shown = note.networkLine ? tr("连接不上, 稍后重试: %1").arg(troubleText(note))
                                 : tr("端口打不开, 每秒重试: %1").arg(troubleText(note));
        break;
    case LineEvent::Lost:
        shown = note.networkLine ? tr("连接丢失, 稍后重连: %1").arg(troubleText(note))
                                 : tr("端口丢失, 每秒重试同一路径: %1").arg(troubleText(note));
        break;
    case LineEvent::Back:
        shown = tr("端口已恢复, 继续采集: %1").arg(m_lineText);
        break;
    }
    m_status->setText(shown);
    // The signal carries the event's number and the note's own text, not the translated sentence
    // shown in the status line.
    emit lineEvent(static_cast<int>(e), QString::fromStdString(note.text));
}

QString TrendWindow::statusText() const
{
    return m_status->text();
}

// Builds one entry per track and channel, in track order, so that channel c of track m stands at m
// * ChannelCount + c. The table's rows and the charts' member lists use these same indexes.
void TrendWindow::rebuildSeries()
{
    // Visibility is carried over by position. After the store was cleared and the series rebuilt
    // empty, nothing is left to carry over and all series start visible.
    std::vector<bool> hidden;
    for (const SeriesInfo& s : m_series)
        hidden.push_back(!s.visible);
    m_series.clear();
    // The port is put before the address only if the store holds more than one, since the same
    // address can occur on two lines.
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
            // m_series.size() is the index of the entry being made. With 3 old entries, index 1
            // takes over its old state, while index 3 has none and is shown.
            s.visible = m_series.size() >= hidden.size() || !hidden[m_series.size()];
            m_series.push_back(s);
        }
    }
    m_seriesTracks = m_store.tracks().size();

    // Filling the rows would otherwise fire itemChanged and run setSeriesVisible for each of them.
    const QSignalBlocker block(m_table);
    m_table->setRowCount(static_cast<int>(m_series.size()));
    for (std::size_t k = 0; k < m_series.size(); ++k) {
        auto* item = new QTableWidgetItem(m_series[k].name);
        item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
        item->setCheckState(m_series[k].visible ? Qt::Checked : Qt::Unchecked);
        item->setForeground(m_series[k].color);
        // The table owns its items and deletes the one replaced, so neither old nor new items are
        // freed here.
        m_table->setItem(static_cast<int>(k), 0, item);
        for (int col = 1; col < 6; ++col)
            m_table->setItem(static_cast<int>(k), col, new QTableWidgetItem());
    }
    sizeColumns();
    // The charts' member lists may point past the end of a shorter series list, so new charts must
    // follow before the next paint.
    rebuildCharts();
}

void TrendWindow::sizeColumns()
{
    // Headings and cells can have different fonts, so each text is measured with its own.
    const QFontMetrics fm(m_table->font());
    const QFontMetrics header(m_table->horizontalHeader()->font());
    const int pad = 2 * m_table->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, m_table) + 12;
    int names = header.horizontalAdvance(m_table->horizontalHeaderItem(0)->text());
    for (const SeriesInfo& s : m_series)
        names = std::max(names, fm.horizontalAdvance(s.name));
    // The check box beside each name.
    m_table->setColumnWidth(0, names + pad + m_table->style()->pixelMetric(QStyle::PM_IndicatorWidth) + 8);
    // A figure is at most "-3276.80": as wide as that, or as its heading.
    for (int col = 1; col < 6; ++col)
        m_table->setColumnWidth(col,
            std::max(fm.horizontalAdvance(QStringLiteral("-3276.80")),
                header.horizontalAdvance(m_table->horizontalHeaderItem(col)->text()))
                + pad);
}

void TrendWindow::rebuildCharts()
{
    // Deleted at once, which also takes the chart out of the layout. For that reason this must not
    // be called from within a chart's own event or signal.
    for (TrendChart* c : m_charts)
        delete c;
    m_charts.clear();
    auto add = [&](std::vector<int> members, const QString& title) {
        auto* chart = new TrendChart(m_series, m_view, m_chartArea);
        chart->setMembers(std::move(members), title);
        // One chart's zoom moves the view they share, so all charts and the table's figures are
        // renewed.
        connect(chart, &TrendChart::viewChanged, this, [this] {
            if (m_follow->isChecked() != m_view.follow()) {
                const QSignalBlocker block(m_follow);
                m_follow->setChecked(m_view.follow());
            }
            redraw();
        });
        m_chartLayout->addWidget(chart);
        // A child created after its parent is on screen starts out hidden.
        chart->show();
        m_charts.push_back(chart);
    };
    // With one module, or none yet, both settings give a single chart without a title, so the
    // window is not left without a chart.
    if (m_perModule && m_store.tracks().size() > 1) {
        for (std::size_t m = 0; m < m_store.tracks().size(); ++m) {
            const Track& t = *m_store.tracks()[m];
            // Relies on the order rebuildSeries makes: with three channels, module index 2 has
            // base 6 and members 6, 7 and 8.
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
    // Stored before the action is changed, because setChecked emits toggled and enters this method
    // again. That second call returns at the first test; otherwise the charts would be built
    // twice.
    m_perModule = on;
    if (m_perModuleAction->isChecked() != on)
        m_perModuleAction->setChecked(on);
    rebuildCharts();
}

// Serves both the table's check boxes and calls from code. After a click the box already shows the
// new state; after a call from code it is set here, with signals blocked so that it does not call
// back. The charts are kept, since they see the flag through their reference to m_series.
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
    // update() only asks for a paint, so several redraws within one pass of the event loop are
    // painted once.
    for (TrendChart* c : m_charts)
        c->update();
    if (!m_tableTimer.isActive())
        m_tableTimer.start();
}

void TrendWindow::updateTable()
{
    // Each setText fires itemChanged, which is of no interest here.
    const QSignalBlocker block(m_table);
    for (std::size_t k = 0; k < m_series.size(); ++k) {
        const SeriesInfo& s = m_series[k];
        // Covers only the time in view, so the figures change with zoom and pan. Hidden series are
        // computed as well, and the items written to are those rebuildSeries made.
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

QSize TrendWindow::pictureSize(QSize size) const
{
    // A default QSize counts as empty and means the size on screen, but at least 800 by 400. A
    // size asked for keeps its width; its height grows if the charts need more.
    if (size.isEmpty())
        size = m_scroll->viewport()->size().expandedTo(QSize(800, 400));
    // Each chart at least so tall that its legend, axes and lines stay readable.
    const int charts = std::max<int>(1, static_cast<int>(m_charts.size()));
    // Within what the painter's coordinates hold, however many modules there are.
    return { size.width(), std::max(size.height(), std::min(charts * MinPictureChartHeight, 32000)) };
}

void TrendWindow::paintPicture(QPainter& p, const QSize& size)
{
    const int charts = std::max<int>(1, static_cast<int>(m_charts.size()));
    // Rounded down: three charts in 700 pixels get 233 each, and the last row stays empty. charts
    // is at least 1, so a window without charts does not divide by zero.
    const int h = size.height() / charts;
    for (std::size_t k = 0; k < m_charts.size(); ++k)
        m_charts[k]->render(p, QRect(0, static_cast<int>(k) * h, size.width(), h));
}

// Draws into memory and returns the finished file's bytes, or none if drawing or encoding failed.
// exportPicture takes an empty result as the failure.
QByteArray TrendWindow::picture(bool svg, QSize size)
{
    size = pictureSize(size);
    QByteArray bytes;
    QBuffer out(&bytes);
    out.open(QIODevice::WriteOnly);
    if (svg) {
        QSvgGenerator gen;
        gen.setOutputDevice(&out);
        gen.setSize(size);
        // A view box equal to the size makes one drawing unit one pixel, so both formats are laid
        // out alike.
        gen.setViewBox(QRect(QPoint(0, 0), size));
        gen.setTitle(windowTitle());
        QPainter p;
        if (!p.begin(&gen))
            return {};
        paintPicture(p, size);
        // The generator writes the document out when painting ends, so bytes is complete only
        // after this call.
        if (!p.end())
            return {};
    } else {
        QImage image(size, QImage::Format_RGB32);
        // An image that could not be allocated is null, and painting on it would draw nothing.
        if (image.isNull())
            return {};
        // A new QImage holds undefined pixels until it is filled.
        image.fill(Qt::white);
        {
            // The painter's own scope ends it before the image is saved.
            QPainter p(&image);
            paintPicture(p, size);
        }
        if (!image.save(&out, "PNG"))
            return {};
    }
    return bytes;
}

bool TrendWindow::exportPicture(const QString& path, bool svg, QSize size)
{
    // Drawn completely before the file system is touched, so a picture that cannot be drawn leaves
    // an existing file as it was.
    const QByteArray bytes = picture(svg, size);
    if (bytes.isEmpty()) {
        m_status->setText(tr("导出失败: 图像太大, 无法绘制: %1").arg(path));
        return false;
    }
    const auto failed
        = host::replaceFile(QFile::encodeName(path).toStdString(), std::string_view(bytes.data(), bytes.size()));
    if (!failed) {
        m_status->setText(tr("已导出 %1").arg(path));
        return true;
    }
    m_status->setText(tr("导出失败: %1").arg(replaceText(path, *failed)));
    return false;
}

// Used for exports and for a log name that is refused. Only the last text promises that the old
// file is unchanged, so it is kept to the failure to write.
QString TrendWindow::replaceText(const QString& path, const host::ReplaceFailure& f)
{
    using Kind = host::ReplaceFailure::Kind;
    switch (f.kind) {
    case Kind::Link:
        // Both strings go into one arg() call, which fills %2 in both places and does not search
        // the inserted path for markers of its own.
        return tr("%1 是指向 %2 的符号链接: 不经链接写入, 请直接选择 %2")
            .arg(path, QFile::decodeName(f.target.c_str()));
    case Kind::NotAFile:
        return tr("%1 不是普通文件 (而是%2): 请选择另一个文件名").arg(path, whatText(f.what));
    case Kind::Unreadable:
    case Kind::CannotCreate:
        return tr("%1 写不了: %2").arg(path, errorText(f.error));
    case Kind::CannotWrite:
        break;
    }
    return tr("%1 写不了: %2; 原文件未改动").arg(path, errorText(f.error));
}

bool TrendWindow::exportPng(const QString& path, QSize size)
{
    return exportPicture(path, false, size);
}

bool TrendWindow::exportSvg(const QString& path, QSize size)
{
    return exportPicture(path, true, size);
}

QString TrendWindow::suggestedExportName(bool svg) const
{
    // Beside the log, named after it; a picture of a live trend is named by its time.
    const QString suffix = svg ? ".svg" : ".png";
    if (!m_logPath.isEmpty()) {
        const QFileInfo log(m_logPath);
        // completeBaseName drops only the last suffix: "run.1.csv" suggests "run.1.png".
        return log.absoluteDir().filePath(log.completeBaseName() + suffix);
    }
    const QString dir = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    return QDir(dir.isEmpty() ? QDir::homePath() : dir)
        .filePath(QDateTime::currentDateTime().toString("'trend-'yyyyMMdd-HHmmss") + suffix);
}

QString TrendWindow::withSuffix(QString path, bool svg)
{
    const QString suffix = svg ? ".svg" : ".png";
    // "chart.PNG" is kept as it is, while "chart.jpg" becomes "chart.jpg.png", so the name always
    // fits the format written.
    if (!path.endsWith(suffix, Qt::CaseInsensitive))
        path += suffix;
    return path;
}

void TrendWindow::exportChart(bool svg)
{
    QFileDialog dialog(this, tr("导出图表"), QString(), svg ? tr("SVG 图像 (*.svg)") : tr("PNG 图像 (*.png)"));
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setDefaultSuffix(svg ? "svg" : "png");
    // The question is asked below, of the name the file will have, suffix and all.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.selectFile(suggestedExportName(svg));
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    // The dialog adds its default suffix only to a name that has none, so a name with another
    // suffix still has to be completed here.
    const QString f = withSuffix(dialog.selectedFiles().constFirst(), svg);
    bool exists = false;
    // Comes before the question, so that a link or folder is refused outright and not offered for
    // replacement.
    if (const auto why = notAFileAt(f, &exists)) {
        m_status->setText(tr("导出失败: %1").arg(replaceText(f, *why)));
        return;
    }
    if (exists && QMessageBox::question(this, tr("导出图表"), tr("%1 已存在。要替换它吗?").arg(f)) != QMessageBox::Yes)
        return;
    exportPicture(f, svg, {});
}

} // namespace vt58::trend
