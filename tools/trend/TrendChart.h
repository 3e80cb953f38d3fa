#pragma once
// One chart of temperature series over wall-clock time, drawn from each series' reduction to
// the chart's pixel columns; gaps marked by why they are gaps; zoom with the wheel or a
// rubber band (right button, or Shift and the left), pan by dragging, the same from the keys
// (+ and - zoom, the arrows pan, Home follows), and a cursor that reads the time and every
// value under it, with the error line of a failed sample.

#include "Reduction.h"
#include "TimeView.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace vt58::trend {

// A series as the charts and the table beside them show it.
struct SeriesInfo {
    const Track* track = nullptr;
    int channel = Ch1;
    QColor color;
    QString name;
    bool visible = true;
};

class TrendChart : public QWidget {
    Q_OBJECT
public:
    TrendChart(const std::vector<SeriesInfo>& series, TimeView& view, QWidget* parent = nullptr);

    // The series of the list that this chart draws.
    void setMembers(std::vector<int> members, const QString& title);
    const std::vector<int>& members() const { return m_members; }
    // Draws the chart into any painter (the widget, an image, an SVG file).
    void render(QPainter& painter, const QRect& rect);

    // What the cursor shows at time t: the time, and each shown series' value or why it has none.
    QString cursorText(std::int64_t t) const;

    QSize sizeHint() const override { return { 800, 300 }; }
    QSize minimumSizeHint() const override { return { 200, 120 }; }

signals:
    // The user zoomed or panned: every chart that shares the view redraws.
    void viewChanged();

protected:
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent*) override;
    void leaveEvent(QEvent*) override;

private:
    QRect plotRect(const QRect& rect) const;
    std::int64_t timeAt(int x, const QRect& plot) const;
    double xOf(std::int64_t t, const QRect& plot) const;

    const std::vector<SeriesInfo>& m_series;
    TimeView& m_view;
    std::vector<int> m_members;
    QString m_title;
    std::vector<Reduced> m_reduced; // one per member, reused by every redraw
    std::vector<QLineF> m_lines;
    std::optional<int> m_cursorX;
    enum class Drag { None, Pan, Band } m_drag = Drag::None;
    QPoint m_pressAt;
    std::int64_t m_pressFrom = 0;
    int m_bandTo = 0;
};

} // namespace vt58::trend
