#pragma once
// vt58-trend's window: a connection bar, the charts (one per module or all in one), the
// figures of each series beside them, and the log; live from the modules or a log reviewed.

#include "LogFollower.h"
#include "PollWorker.h"
#include "SampleStore.h"
#include "TimeView.h"
#include "TrendChart.h"
#include "TrendOptions.h"

#include "host/ReplaceFile.h"
#include "host/SettingsStore.h"

#include <QMainWindow>
#include <QTimer>

#include <memory>
#include <vector>

class QAction;
class QComboBox;
class QDoubleSpinBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QTableWidget;
class QVBoxLayout;

namespace vt58::trend {

class TrendWindow : public QMainWindow {
    Q_OBJECT
public:
    // Settings come from and go to settings; the options given on the command line win.
    TrendWindow(host::SettingsStore& settings, const TrendOptions& options, QWidget* parent = nullptr);
    ~TrendWindow() override;

    // Starts polling with the connection bar's settings; false (and a message in the status
    // bar) when they are not valid or the log does not open.
    bool startPolling();
    void stopPolling();
    bool polling() const { return m_worker != nullptr; }
    // Opens a log for review, followed as it grows; false when it cannot be read.
    bool openLog(const QString& path);

    // The charts as a picture file, each with its own legend, written whole in place of path
    // (never through a link, never into a FIFO or device); size empty for the charts' own.
    bool exportPng(const QString& path, QSize size = {});
    bool exportSvg(const QString& path, QSize size = {});
    // What the export dialog offers: beside the log, named after it.
    QString suggestedExportName(bool svg) const;
    static QString withSuffix(QString path, bool svg);
    // The least height of a chart in a picture.
    static constexpr int MinPictureChartHeight = 160;

    const SampleStore& store() const { return m_store; }
    const TimeView& view() const { return m_view; }
    // The log that samples go to, when polling.
    QString logPath() const { return m_logPath; }
    QString statusText() const;
    void setPerModule(bool on);
    void setSeriesVisible(int series, bool visible);
    const std::vector<SeriesInfo>& series() const { return m_series; }
    const std::vector<TrendChart*>& charts() const { return m_charts; }

signals:
    // A sample reached the store (live or from a log).
    void samplesAdded();
    void lineEvent(int event, const QString& text);

private:
    void buildBar();
    void loadSettings(const TrendOptions& options);
    void saveSettings();
    void addSample(const record::Sample& sample);
    void storeChanged();
    void rebuildSeries();
    void rebuildCharts();
    void sizeColumns();
    void redraw();
    void updateTable();
    void showLineEvent(LineEvent event, const LineNote& note);
    QString troubleText(const LineNote& note) const;
    void followLog();
    void showReviewCount();
    QSize pictureSize(QSize size) const;
    void paintPicture(QPainter& p, const QSize& size);
    QByteArray picture(bool svg, QSize size);
    bool exportPicture(const QString& path, bool svg, QSize size);
    void exportChart(bool svg);
    static QString problemText(const QString& path, const LogProblem& problem);
    static QString replaceText(const QString& path, const host::ReplaceFailure& failure);
    static QString errorText(int error);
    static QString whatText(host::ReplaceFailure::What what);

    host::SettingsStore& m_settings;
    SampleStore m_store;
    TimeView m_view;
    std::vector<SeriesInfo> m_series;
    std::vector<TrendChart*> m_charts;
    std::unique_ptr<PollWorker> m_worker;
    std::unique_ptr<LogFollower> m_review;
    QString m_logPath;
    QString m_lineText; // the port and line being polled, for the status bar
    bool m_perModule = true;
    std::size_t m_seriesTracks = 0;

    QComboBox* m_port = nullptr;
    int m_connectTimeoutMs;
    QComboBox* m_baud = nullptr;
    QComboBox* m_parity = nullptr;
    QComboBox* m_stop = nullptr;
    QLineEdit* m_address = nullptr;
    QDoubleSpinBox* m_interval = nullptr;
    QLineEdit* m_csv = nullptr;
    QPushButton* m_start = nullptr;
    QAction* m_follow = nullptr;
    QAction* m_perModuleAction = nullptr;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_chartArea = nullptr;
    QVBoxLayout* m_chartLayout = nullptr;
    QTableWidget* m_table = nullptr;
    QLabel* m_status = nullptr;
    QTimer m_redraw; // coalesces samples into one redraw
    QTimer m_followTimer; // reads a reviewed log's new rows
    QTimer m_tableTimer; // the figures beside the chart, a few times a second at most
};

} // namespace vt58::trend
