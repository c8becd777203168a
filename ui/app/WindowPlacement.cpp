#include "app/WindowPlacement.h"

#include <QGuiApplication>
#include <QMargins>
#include <QPoint>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QWidget>
#include <QWindow>

#include <algorithm>

namespace WindowPlacement {

namespace {

// Platforms where nothing frames the windows. (The offscreen platform draws a frame of its own
// and says so, like a window manager.)
bool platformFramesWindows()
{
    static const QStringList bare = {QStringLiteral("minimal"), QStringLiteral("linuxfb"),
                                     QStringLiteral("eglfs"), QStringLiteral("vnc")};
    return !bare.contains(QGuiApplication::platformName());
}

// The frame as the window manager states it; empty while the window is not framed (yet).
QMargins frameMargins(const QWidget *window)
{
    if (!window->isVisible() || !window->windowHandle())
        return {};
    return window->windowHandle()->frameMargins();
}

bool hasFrame(const QWidget *window)
{
    return platformFramesWindows() && !(window->windowFlags() & Qt::FramelessWindowHint);
}

int frameWidth(const QWidget *window)
{
    return window->style()->pixelMetric(QStyle::PM_MdiSubWindowFrameWidth, nullptr, window);
}

const QScreen *screenOf(const QWidget *window)
{
    return window->screen() ? window->screen() : QGuiApplication::primaryScreen();
}

// Where the outer top left corner of a centred window stands.
QPoint centredOuterPosition(const QWidget *window)
{
    const QRect free = screenOf(window)->availableGeometry();
    const int outerWidth = window->width() + decorationWidth(window);
    const int outerHeight = window->height() + decorationHeight(window);
    return {free.left() + (free.width() - outerWidth) / 2,
            free.top() + (free.height() - outerHeight) / 2};
}

} // namespace

int decorationHeight(const QWidget *window)
{
    if (!hasFrame(window))
        return 0;
    // Read from the window manager's own statement, not as frame minus client geometry, which
    // can be caught half-way through a resize.
    const QMargins margins = frameMargins(window);
    if (!margins.isNull())
        return margins.top() + margins.bottom();
    return window->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, window) +
           2 * frameWidth(window);
}

int decorationWidth(const QWidget *window)
{
    if (!hasFrame(window))
        return 0;
    const QMargins margins = frameMargins(window);
    if (!margins.isNull())
        return margins.left() + margins.right();
    return 2 * frameWidth(window);
}

void centreOnScreen(QWidget *window)
{
    if (!screenOf(window))
        return;
    // For a top-level window, move() places the outer top left corner.
    window->move(centredOuterPosition(window));
}

void keepOnScreen(QWidget *window)
{
    const QScreen *screen = screenOf(window);
    if (!screen || !window->isVisible())
        return;
    const QRect free = screen->availableGeometry();
    const QRect outer(window->frameGeometry().topLeft(),
                      QSize(window->width() + decorationWidth(window),
                            window->height() + decorationHeight(window)));
    int left = outer.left();
    int top = outer.top();
    if (outer.bottom() > free.bottom())
        top = std::max(free.top(), free.bottom() - outer.height() + 1);
    if (outer.right() > free.right())
        left = std::max(free.left(), free.right() - outer.width() + 1);
    if (left != outer.left() || top != outer.top())
        window->move(QPoint(left, top));
}

} // namespace WindowPlacement
