#include "windows/Unit4.h"

#include "app/AccessibleWindows.h"
#include "app/ErrorBoundary.h"
#include "app/ReadFailureReporter.h"
#include "app/SiteAddress.h"
#include "app/WaitCursor.h"
#include "app/WebOpener.h"
#include "app/WindowCentring.h"
#include "app/WindowPlacement.h"
#include "core/SubscriberRecord.h"
#include "dataset/DirectoryViews.h"
#include "dbcontrols/DBEdit.h"
#include "dbcontrols/DBGrid.h"
#include "dbcontrols/DBNavigator.h"
#include "dbcontrols/DatasetModel.h"
#include "widgets/AlignLayout.h"
#include "widgets/AppColors.h"
#include "widgets/AppFonts.h"
#include "widgets/BevelPanel.h"
#include "widgets/CaptionGroupBox.h"
#include "widgets/CaptionLabels.h"
#include "widgets/LinkLabel.h"
#include "windows/Unit2.h"
#include "windows/Unit6.h"

#include <QAction>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QFontMetrics>
#include <QGroupBox>
#include <QHeaderView>
#include <QMenuBar>
#include <QMetaObject>
#include <QPushButton>
#include <QToolButton>

#include <algorithm>
#include <utility>

TForm4 *Form4 = nullptr;
bool GridShown = false;

namespace {

using Face = AppFonts::Face;

constexpr int ClientWidth = 650;
constexpr int DesignedClientHeight = 452;
constexpr int Panel1Height = 35;
constexpr int GroupBox1Height = 161;
constexpr int ExpandedOuterHeight = 542;
// The collapsed window is as tall as the record group plus this, title bar, menu bar and frame
// included.
constexpr int CollapsedExtra = 85;

const CaptionPlace captions[] = {
    {"Label1", u"Отделу", {16, 24, 43, 13}},
    {"Label2", u"Должности", {16, 46, 68, 13}},
    {"Label3", u"ФИО", {24, 68, 31, 13}},
    {"Label6", u"E-mail(у)", {16, 88, 49, 13}},
    {"Label4", u"Гор. телефону", {408, 16, 86, 13}},
    {"Label7", u"Внутр. телефону", {408, 44, 99, 13}},
    {"Label5", u"Кабинету", {408, 68, 56, 13}},
};

struct FieldPlace
{
    int column;
    QRect rect;
};

// DBEdit1 to DBEdit7, in tab order.
const FieldPlace fields[] = {
    {SubscriberRecord::Viddil, {96, 16, 300, 21}},   {SubscriberRecord::Posada, {96, 40, 300, 21}},
    {SubscriberRecord::Fio, {96, 64, 300, 21}},      {SubscriberRecord::Email, {96, 88, 300, 21}},
    {SubscriberRecord::Sitytel, {512, 16, 121, 21}}, {SubscriberRecord::Intel, {512, 40, 121, 21}},
    {SubscriberRecord::Korkab, {512, 64, 121, 21}},
};

} // namespace

TForm4::TForm4(QWidget *parent) : QWidget(parent, Qt::Window)
{
    AccessibleWindows::install();
    setObjectName(QStringLiteral("Form4"));
    setWindowTitle(QStringLiteral("Телефонный справочник Кельво"));
    // A fixed frame with minimise and maximise buttons; the size is fixed below.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setFont(AppFonts::font(Face::MsSansSerif, 11));
    // Centred again by applyOuterHeight, once the height has been fitted to the real frame.
    m_centring = new WindowCentring(this, WindowCentring::Recentre::OnRequest);

    buildMenu();
    buildRecordPanel();
    buildGrids();

    auto *layout = new AlignLayout(this);
    layout->setMenuBar(m_mainMenu1);
    layout->addWidget(m_panel1, AlignLayout::Align::Top, Panel1Height);
    layout->addWidget(m_groupBox1, AlignLayout::Align::Top, GroupBox1Height);
    layout->addWidget(m_groupBox2, AlignLayout::Align::Client);

    // The designed client area lies below the menu bar, which Qt counts as part of the window.
    setFixedSize(ClientWidth, DesignedClientHeight + m_mainMenu1->sizeHint().height());
    layout->activate();

    m_webOpener = new WebOpener(this);

    // A row the controls could not read shows as empty; the user hears why once.
    new ReadFailureReporter({&m_table1, &m_query}, this);

    // The search window is a window of its own beside this one; the modal about window stands
    // over the directory window it blocks.
    m_form6 = std::make_unique<TForm6>(*this);
    m_form2 = std::make_unique<TForm2>(*this, this);
}

TForm4::~TForm4() = default;

void TForm4::buildMenu()
{
    m_mainMenu1 = new QMenuBar(this);
    m_mainMenu1->setObjectName(QStringLiteral("MainMenu1"));
    m_mainMenu1->setNativeMenuBar(false);
    // Commands straight on the bar, no drop-down menus.
    m_n4 = m_mainMenu1->addAction(QStringLiteral("Все записи"));
    m_n3 = m_mainMenu1->addAction(QStringLiteral("Поиск"));
    m_n1 = m_mainMenu1->addAction(QStringLiteral("О программе"));
    m_n2 = m_mainMenu1->addAction(QStringLiteral("Выход"));
    m_n4->setObjectName(QStringLiteral("N4"));
    m_n3->setObjectName(QStringLiteral("N3"));
    m_n1->setObjectName(QStringLiteral("N1"));
    m_n2->setObjectName(QStringLiteral("N2"));
    // "Все записи" has no key of its own in the design; F4, beside the search's F5, undoes a
    // search without the mouse.
    m_n4->setShortcut(QKeySequence(Qt::Key_F4));
    m_n3->setShortcut(QKeySequence(Qt::Key_F5));
    m_n1->setShortcut(QKeySequence(Qt::Key_F1));
    m_n2->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
    connect(m_n4, &QAction::triggered, this, ErrorBoundary::guarded([this] { N4Click(); }));
    connect(m_n3, &QAction::triggered, this, ErrorBoundary::guarded([this] { N3Click(); }));
    connect(m_n1, &QAction::triggered, this, ErrorBoundary::guarded([this] { N1Click(); }));
    connect(m_n2, &QAction::triggered, this, ErrorBoundary::guarded([this] { N2Click(); }));
}

void TForm4::buildRecordPanel()
{
    m_panel1 = new BevelPanel(this);
    m_panel1->setObjectName(QStringLiteral("Panel1"));
    m_panel1->setBevels(BevelPanel::Bevel::Raised, BevelPanel::Bevel::Lowered);
    m_label8 = new LinkLabel(19, m_panel1);
    m_label8->setObjectName(QStringLiteral("Label8"));
    m_label8->setGeometry(24, 5, 582, 24);
    connect(m_label8, &LinkLabel::clicked, this, ErrorBoundary::guarded([this] { Label8Click(); }));

    m_groupBox1 = new CaptionGroupBox(QStringLiteral("Данные абонента"), this);
    m_groupBox1->setObjectName(QStringLiteral("GroupBox1"));
    m_groupBox1->setFont(AppFonts::font(Face::MsSansSerif, 11, true));
    AppColors::setTextColour(m_groupBox1, AppColors::clBlack);

    addCaptionLabels(m_groupBox1, captions);

    for (std::size_t i = 0; i < m_dbEdits.size(); ++i) {
        auto *edit = new DBEdit(&m_dataSource1, fields[i].column, m_groupBox1);
        edit->setObjectName(QStringLiteral("DBEdit%1").arg(i + 1));
        edit->setFont(AppFonts::font(Face::MsSansSerif, 11));
        AppColors::setTextColour(edit, AppColors::clMaroon);
        edit->setGeometry(fields[i].rect);
        // A screen reader names the field by the caption beside it.
        edit->setAccessibleName(QString::fromUtf16(captions[i].text));
        m_dbEdits[i] = edit;
    }

    m_button1 = new QPushButton(QStringLiteral(" >>"), m_groupBox1);
    m_button1->setObjectName(QStringLiteral("Button1"));
    m_button1->setFont(AppFonts::font(Face::MsSansSerif, 24, true));
    AppColors::setTextColour(m_button1, AppColors::clBlack);
    m_button1->setCursor(Qt::PointingHandCursor);
    m_button1->setGeometry(512, 121, 73, 25);
    connect(m_button1, &QPushButton::clicked, this,
            ErrorBoundary::guarded([this] { Button1Click(); }));

    m_dbNavigator1 = new DBNavigator(&m_dataSource1, m_groupBox1);
    m_dbNavigator1->setObjectName(QStringLiteral("DBNavigator1"));
    m_dbNavigator1->setCursor(Qt::PointingHandCursor);
    m_dbNavigator1->setGeometry(112, 120, 240, 25);
    addNavigatorKeys();
}

void TForm4::setButton1Name()
{
    // The caption's arrows say nothing to a screen reader; the name says what a press does.
    m_button1->setAccessibleName(m_groupBox2->isHidden() ? QStringLiteral("Показать таблицу")
                                                         : QStringLiteral("Скрыть таблицу"));
}

void TForm4::addNavigatorKeys()
{
    // The navigator's buttons take no focus; these keys reach them from anywhere in the
    // window. Insert, F2, Escape and Ctrl+Delete are the fields' and the grids' own.
    using B = DBNavigator::Button;
    const std::pair<B, QList<QKeySequence>> keys[] = {
        {B::First, {QKeySequence(Qt::CTRL | Qt::Key_Home)}},
        {B::Prior, {QKeySequence(Qt::CTRL | Qt::Key_PageUp)}},
        {B::Next, {QKeySequence(Qt::CTRL | Qt::Key_PageDown)}},
        {B::Last, {QKeySequence(Qt::CTRL | Qt::Key_End)}},
        {B::Post,
         {QKeySequence(Qt::CTRL | Qt::Key_Return), QKeySequence(Qt::CTRL | Qt::Key_Enter)}},
        {B::Refresh, {QKeySequence(Qt::CTRL | Qt::Key_R)}},
    };
    for (const auto &[which, sequences] : keys) {
        auto *action = new QAction(m_dbNavigator1->button(which)->accessibleName(), this);
        action->setShortcuts(sequences);
        connect(action, &QAction::triggered, m_dbNavigator1,
                [this, which] { m_dbNavigator1->trigger(which); });
        addAction(action);
    }
}

void TForm4::buildGrids()
{
    m_groupBox2 = new CaptionGroupBox(QStringLiteral("Данные всех абонентов"), this);
    m_groupBox2->setObjectName(QStringLiteral("GroupBox2"));
    m_groupBox2->setFont(AppFonts::font(Face::MsSansSerif, 11, true));
    m_groupBox2->hide();

    m_gridModel = new DatasetModel(&m_dataSource1, this);
    using R = SubscriberRecord;
    using namespace AppColors;
    const Qt::Alignment left = Qt::AlignLeft;
    const Qt::Alignment centre = Qt::AlignHCenter;
    m_dbGrid1 = new DBGrid(m_gridModel,
                           {{R::Sity, 40, clPurple, left},
                            {R::Viddil, 90, clGreen, left},
                            {R::Posada, 290, clNavy, left},
                            {R::Fio, 180, clMaroon, left}},
                           m_groupBox2);
    m_dbGrid2 = new DBGrid(m_gridModel,
                           {{R::Sitytel, 60, clRed, centre},
                            {R::Intel, -1, clFuchsia, centre},
                            {R::Korkab, 80, clTeal, left},
                            {R::Email, 390, clBlue, left}},
                           m_groupBox2);
    m_dbGrid1->setObjectName(QStringLiteral("DBGrid1"));
    m_dbGrid2->setObjectName(QStringLiteral("DBGrid2"));
    m_dbGrid1->setAccessibleName(QStringLiteral("Данные всех абонентов: верхняя таблица"));
    m_dbGrid2->setAccessibleName(QStringLiteral("Данные всех абонентов: нижняя таблица"));
    for (DBGrid *grid : {m_dbGrid1, m_dbGrid2}) {
        grid->setFont(AppFonts::font(Face::MsSansSerif, 11));
        grid->horizontalHeader()->setFont(AppFonts::font(Face::MsSansSerif, 11, true));
        grid->verticalHeader()->setDefaultSectionSize(grid->fontMetrics().height() + 4);
    }

    // The group's interior: inside its frame and below its caption, measured from the group's
    // own rectangle rather than the style's idea of its contents.
    m_groupBox2->setAttribute(Qt::WA_LayoutOnEntireRect);
    auto *inside = new AlignLayout(m_groupBox2);
    inside->setContentsMargins(2, m_groupBox2->captionHeight() + 2, 2, 2);
    inside->addWidget(m_dbGrid2, AlignLayout::Align::Bottom, 120);
    inside->addWidget(m_dbGrid1, AlignLayout::Align::Client);

    // Tab order: the record group's fields and button, then the grids, then the link above.
    QList<QWidget *> chain(m_dbEdits.begin(), m_dbEdits.end());
    chain << m_button1 << m_dbGrid1 << m_dbGrid2 << m_label8;
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
    m_dbEdits.front()->setFocus();
    setButton1Name();
}

void TForm4::ShowAllRecords()
{
    const WaitCursor wait; // opening counts a million rows
    ::ShowAllRecords(m_dataSource1, m_table1);
}

void TForm4::OpenWebPage(const QString &address)
{
    m_webOpener->open(address);
}

void TForm4::FormCreate()
{
    ShowAllRecords();
    GridShown = false;
    setOuterHeight(m_groupBox1->height() + CollapsedExtra);
}

void TForm4::Button1Click()
{
    if (GridShown) {
        m_groupBox2->hide();
        setOuterHeight(m_groupBox1->height() + CollapsedExtra);
        m_button1->setText(QStringLiteral(">>"));
        GridShown = false;
    } else {
        m_groupBox2->show();
        setOuterHeight(ExpandedOuterHeight);
        m_button1->setText(QStringLiteral("<<"));
        GridShown = true;
    }
    setButton1Name();
}

void TForm4::N1Click()
{
    m_form2->exec();
}

void TForm4::N2Click()
{
    // Ends the event loop once this event is handled; the windows close as main returns.
    QCoreApplication::exit(0);
}

void TForm4::N3Click()
{
    m_form6->show();
    m_form6->raise();
    m_form6->activateWindow();
}

void TForm4::N4Click()
{
    ShowAllRecords();
}

void TForm4::Label8Click()
{
    OpenWebPage(SiteAddress());
}

void TForm4::setOuterHeight(int height)
{
    m_outerHeight = height;
    applyOuterHeight();
}

void TForm4::applyOuterHeight()
{
    const bool framedNow = std::exchange(m_reapplyPending, false);
    m_appliedDecoration = WindowPlacement::decorationHeight(this);
    if (m_outerHeight > 0)
        setFixedSize(ClientWidth, std::max(m_outerHeight - m_appliedDecoration, 0));
    const bool firstHeight = m_outerHeight > 0 && !std::exchange(m_heightApplied, true);
    // When only the frame has become known, the window is centred again on it. Shown before
    // its first height (the splash window's tick came while a box opening the table waited for
    // the user), it was centred at its designed size and is centred again at its own. An
    // expanded window that would run off the screen's free area moves up just enough to fit.
    if (framedNow)
        m_centring->frameKnown();
    else if (firstHeight && isVisible())
        m_centring->centre();
    else
        WindowPlacement::keepOnScreen(this);
}

bool TForm4::event(QEvent *event)
{
    const bool result = QWidget::event(event);
    // The window manager's title bar and frame become known only some time after the window is
    // shown, with no event of their own; when they turn out other than assumed, the outer
    // height is set again once this event is done. Not on Show itself: the window manager is
    // then still framing the window.
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Paint:
    case QEvent::WindowActivate:
    case QEvent::WindowStateChange:
        if (!m_reapplyPending && WindowPlacement::decorationHeight(this) != m_appliedDecoration) {
            m_reapplyPending = true;
            QMetaObject::invokeMethod(this, &TForm4::applyOuterHeight, Qt::QueuedConnection);
        }
        break;
    default:
        break;
    }
    return result;
}

void TForm4::setVisible(bool visible)
{
    if (visible)
        m_centring->beforeShow();
    QWidget::setVisible(visible);
}

void TForm4::closeEvent(QCloseEvent *event)
{
    // Closed through its title bar, the window would only hide, leaving a running program with
    // no window and no way to end it; so closing it ends the program as "Выход" does.
    event->accept();
    N2Click();
}
