#include "windows/Unit1.h"

#include "app/ApplicationTitle.h"
#include "app/ErrorBoundary.h"
#include "app/WindowPlacement.h"
#include "widgets/AlignLayout.h"
#include "widgets/AppColors.h"
#include "widgets/AppFonts.h"
#include "widgets/BevelPanel.h"
#include "widgets/DesignedLabel.h"
#include "windows/Unit4.h"

#include <QApplication>
#include <QIcon>
#include <QLabel>
#include <QTimer>

TForm1 *Form1 = nullptr;
int SplashTicks = 0;

namespace {

using Face = AppFonts::Face;

} // namespace

TForm1::TForm1(QWidget *parent)
    : QWidget(parent, Qt::SplashScreen | Qt::FramelessWindowHint),
      m_statusPanel(new BevelPanel(this)), m_wowlabel1(new QLabel(m_statusPanel)),
      m_timer1(new QTimer(this))
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Form1"));
    setFont(AppFonts::font(Face::MsSansSerif, 11));
    setFixedSize(279, 100);

    m_statusPanel->setObjectName(QStringLiteral("StatusPanel"));
    m_statusPanel->setBevels(BevelPanel::Bevel::Lowered, BevelPanel::Bevel::Lowered, 2);
    m_statusPanel->setCursor(Qt::WaitCursor);
    AppColors::setBackground(m_statusPanel, AppColors::clYellow);
    m_statusPanel->setFont(AppFonts::font(Face::MsSansSerif, 13, true));
    AppColors::setTextColour(m_statusPanel, AppColors::clNavy);
    auto *layout = new AlignLayout(this);
    layout->addWidget(m_statusPanel, AlignLayout::Align::Client);

    m_wowlabel1->setObjectName(QStringLiteral("wowlabel1"));
    m_wowlabel1->setText(QStringLiteral("One Moment Please..."));
    m_wowlabel1->setFont(AppFonts::font(Face::MsSansSerif, 24, true));
    AppColors::setTextColour(m_wowlabel1, AppColors::clBlue);
    m_wowlabel1->setAttribute(Qt::WA_TranslucentBackground);
    placeLabel(m_wowlabel1, {11, 35, 259, 29});

    // Counting starts with the window's creation, while it is still hidden.
    m_timer1->setObjectName(QStringLiteral("Timer1"));
    m_timer1->setInterval(1500);
    connect(m_timer1, &QTimer::timeout, this, ErrorBoundary::guarded([this] { Timer1Timer(); }));
    m_timer1->start();
}

void TForm1::FormCreate()
{
    SplashTicks = 0;
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icons/ICON1.xpm")));
    // The title, not the display name: Qt would append a display name to every window's caption.
    QCoreApplication::setApplicationName(ApplicationTitle());
}

void TForm1::Timer1Timer()
{
    if (SplashTicks == 0 && Form4) {
        Form4->show();
        Form4->raise();
        Form4->activateWindow();
    }
    ++SplashTicks;
    hide();
    // Hidden for good: its native window goes too, so that a screen reader's list of the
    // program's windows holds no window nobody sees. Later ticks find nothing to hide.
    if (testAttribute(Qt::WA_WState_Created))
        destroy();
}

void TForm1::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    WindowPlacement::centreOnScreen(this);
}
