#include "WindowPlacement.h"

#include <QGuiApplication>
#include <QMargins>
#include <QRect>
#include <QScreen>
#include <QStringList>
#include <QStyle>
#include <QWidget>
#include <QWindow>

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
    const QScreen *screen = window->screen() ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect free = screen->availableGeometry();
    const int outerWidth = window->width() + decorationWidth(window);
    const int outerHeight = window->height() + decorationHeight(window);
    // For a top-level window, move() places the outer top left corner.
    window->move(free.left() + (free.width() - outerWidth) / 2,
                 free.top() + (free.height() - outerHeight) / 2);
}

} // namespace WindowPlacement
