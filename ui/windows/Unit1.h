#pragma once

#include <QWidget>

class BevelPanel;
class QLabel;
class QTimer;

// The splash window: a yellow panel saying "One Moment Please..." while the program starts.
// The first tick of its timer shows the directory window and hides the splash for good; the
// timer goes on ticking until exit, and later ticks only count.
class TForm1 final : public QWidget
{
    Q_OBJECT

public:
    explicit TForm1(QWidget *parent = nullptr);

    // The creation handler: resets the tick count and gives the program its icon and title.
    void FormCreate();
    void Timer1Timer();

protected:
    void showEvent(QShowEvent *event) override;

private:
    BevelPanel *m_statusPanel = nullptr;
    QLabel *m_wowlabel1 = nullptr;
    QTimer *m_timer1 = nullptr;
};

// The one splash window, from start-up to exit.
extern TForm1 *Form1;
// Ticks of the splash window's timer so far.
extern int SplashTicks;
