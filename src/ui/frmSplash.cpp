#include "ui/frmSplash.h"

#include "host/qt/QtLanguage.h"
#include "ui/Appearance.h"

#include <QCloseEvent>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmapCache>
#include <QScreen>
#include <QStyle>
#include <QTimer>

#include <malloc.h>
#include <utility>

namespace vt58::ui {

namespace {
constexpr int splashWidth = 801;
constexpr int splashHeight = 712;
constexpr int urlHeight = 12;
} // namespace

frmSplash::frmSplash(host::Services& services, std::function<void()> showMain, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint)
    , m_showMain(std::move(showMain))
    , m_picture(splashPicture())
    , m_timer(services.timers.createTimer())
{
    setObjectName(QStringLiteral("frmSplash"));
    // Kept out of the task bar, yet the program lives on while it is open.
    setAttribute(Qt::WA_QuitOnClose, true);
    setWindowIcon(appIcon());
    setFixedSize(splashWidth, splashHeight);

    m_frame1 = new QGroupBox(host::qt::shown("版权信息"), this);
    m_frame1->setObjectName(QStringLiteral("Frame1"));
    m_frame1->setGeometry(0, 642, 802, 67);
    m_frame1->setMouseTracking(true);
    m_frame1->installEventFilter(this);

    m_label1 = new QLabel(m_frame1);
    m_label1->setObjectName(QStringLiteral("Label1"));
    m_label1->setFont(songFont(9));
    m_label1->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    m_label1->setGeometry(9, 18, 484, 19);
    m_label1->installEventFilter(this);

    m_labURL = new QLabel(QString::fromStdString(window::Splash::urlText()), m_frame1);
    m_labURL->setObjectName(QStringLiteral("labURL"));
    m_labURL->setFont(songFont(9));
    m_labURL->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    m_labURL->setCursor(Qt::PointingHandCursor);
    m_labURL->setMouseTracking(true);
    m_labURL->installEventFilter(this);
    m_labURL->setGeometry(346, 36, m_labURL->sizeHint().width(), urlHeight);

    m_splash = std::make_unique<window::Splash>(*m_timer, services.shell, *this);
    m_label1->setText(host::qt::shown(window::Splash::label1Text()));
}

frmSplash::~frmSplash()
{
    m_splash.reset();
}

void frmSplash::start()
{
    m_splash->start();
    const QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (s)
        setGeometry(QStyle::alignedRect(Qt::LeftToRight, Qt::AlignCenter, size(), s->availableGeometry()));
    show();
}

void frmSplash::showMainWindow()
{
    if (m_showMain)
        m_showMain();
}

void frmSplash::closeSplash()
{
    close();
}

void frmSplash::setUrlColour(UrlColour colour)
{
    QPalette p = m_frame1->palette();
    if (colour == UrlColour::Blue)
        p.setColor(QPalette::WindowText, QColor(0, 0, 255));
    else if (colour == UrlColour::Black)
        p.setColor(QPalette::WindowText, QColor(0, 0, 0));
    m_labURL->setPalette(p);
}

bool frmSplash::event(QEvent* event)
{
    if (event->type() == QEvent::WindowActivate && m_shown)
        m_splash->activate();
    return QWidget::event(event);
}

void frmSplash::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Not every desktop activates a new window: the first show counts as the first activation.
    if (!m_shown) {
        m_shown = true;
        m_splash->activate();
    }
}

void frmSplash::paintEvent(QPaintEvent*)
{
    if (m_picture.isNull())
        m_picture = splashPicture();
    QPainter p(this);
    p.drawPixmap(0, 0, m_picture);
}

void frmSplash::closeEvent(QCloseEvent* event)
{
    QWidget::closeEvent(event);
    if (event->isAccepted())
        QTimer::singleShot(0, this, &frmSplash::releaseWindow);
}

// A closed splash is not shown again: its picture (2 MB) and its window's image shared with
// the display (2 MB more) are given back for the rest of the day, and with them the style's
// cached pictures drawn for it (the main window's are drawn again as it paints) and what the
// start left free in the heap.
void frmSplash::releaseWindow()
{
    if (isVisible())
        return;
    m_picture = QPixmap();
    destroy();
    QPixmapCache::clear();
    malloc_trim(0);
}

// A click is a press and a release on the picture: the window's own area, outside the strip.
void frmSplash::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        m_pressOnPicture = true;
}

void frmSplash::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !std::exchange(m_pressOnPicture, false))
        return;
    const QPoint at = event->position().toPoint();
    if (rect().contains(at) && !childAt(at))
        m_splash->clickPicture();
}

bool frmSplash::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseMove:
        if (watched == m_labURL)
            m_splash->mouseOverUrl();
        else if (watched == m_frame1)
            m_splash->mouseOverStrip();
        return true;
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick:
        // The strip and its labels are not the picture: a click there does not close the splash.
        return true;
    case QEvent::MouseButtonRelease:
        if (watched == m_labURL && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton
            && m_labURL->rect().contains(static_cast<QMouseEvent*>(event)->position().toPoint()))
            m_splash->clickUrl();
        return true;
    default:
        return QWidget::eventFilter(watched, event);
    }
}

} // namespace vt58::ui
