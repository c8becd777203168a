/*
 * Centres a window on an estimated frame and corrects the position at most once when the real
 * frame is known. beforeShow() records the estimate and moves the window; the event filter, or the
 * window itself, then leads to frameKnown(), which compares the real decoration with that
 * estimate. m_placed opens this second step and m_done closes it.
 */
#include "app/WindowCentring.h"

#include "app/WindowPlacement.h"

#include <QEvent>
#include <QWidget>
#include <QWindow>

WindowCentring::WindowCentring(QWidget *window, Recentre recentre)
    : QObject(window), m_window(window), m_recentre(recentre)
{
    if (m_recentre == Recentre::WhenFramed)
        m_window->installEventFilter(this);
}

QSize WindowCentring::decoration() const
{
    return {WindowPlacement::decorationWidth(m_window),
            WindowPlacement::decorationHeight(m_window)};
}

void WindowCentring::beforeShow()
{
    if (m_placed)
        return;
    m_placed = true;
    m_estimate = decoration();
    WindowPlacement::centreOnScreen(m_window);
}

void WindowCentring::frameKnown()
{
    // Cleared before the checks, so that a call that comes too early leaves the filter free to
    // queue another.
    m_pending = false;
    if (!m_placed || m_done || !m_window->isVisible() || !m_window->windowHandle() ||
        m_window->windowHandle()->frameMargins().isNull())
        return;
    m_done = true;
    if (decoration() != m_estimate)
        WindowPlacement::centreOnScreen(m_window);
}

void WindowCentring::centre()
{
    // m_estimate stays as it was, so frameKnown() may still centre once more.
    m_placed = true;
    WindowPlacement::centreOnScreen(m_window);
}

bool WindowCentring::eventFilter(QObject *watched, QEvent *event)
{
    // The frame arrives with no event of its own; these are the events that follow it. The
    // centring waits until the event is done, the window manager being busy framing meanwhile.
    if (watched == m_window && m_placed && !m_done && !m_pending) {
        switch (event->type()) {
        case QEvent::Move:
        case QEvent::Resize:
        case QEvent::Paint:
        case QEvent::WindowActivate:
            if (m_window->windowHandle() && !m_window->windowHandle()->frameMargins().isNull()) {
                // Several paints or resizes can arrive before the queued call runs; only the first
                // queues it.
                m_pending = true;
                QMetaObject::invokeMethod(this, &WindowCentring::frameKnown, Qt::QueuedConnection);
            }
            break;
        default:
            break;
        }
    }
    return QObject::eventFilter(watched, event);
}
