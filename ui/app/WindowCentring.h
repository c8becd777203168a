#pragma once

#include <QObject>
#include <QSize>

class QWidget;

// Centres a top-level window on its screen's free area by its outer rectangle, title bar and
// frame included. The window manager's frame is known only after it has framed the window, so
// the window is centred on an estimate of the frame just before it is first shown, while it is
// not yet mapped and a position still means where its frame goes, and once more when the real
// frame turns out other than the estimate.
class WindowCentring final : public QObject
{
public:
    enum class Recentre
    {
        WhenFramed, // as soon as the real frame is known
        OnRequest   // when the window calls frameKnown(), having fitted its size to the frame
    };

    // The window becomes the owner.
    explicit WindowCentring(QWidget *window, Recentre recentre = Recentre::WhenFramed);

    // Called by the window as it is about to become visible; centres it the first time only,
    // so that a window shown again stands where it was left.
    void beforeShow();
    // Centres the window again if its frame differs from the estimate it was centred on.
    void frameKnown();
    // Centres the window now, as it stands; for a window whose size changed before the user
    // could have placed it.
    void centre();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QSize decoration() const;

    QWidget *m_window;
    Recentre m_recentre;
    QSize m_estimate; // the decoration the window was centred on
    bool m_placed = false;
    bool m_done = false;    // centred on the real frame, or found right
    bool m_pending = false; // a centring is queued
};
