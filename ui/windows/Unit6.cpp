#include "windows/Unit6.h"

#include "app/ErrorBoundary.h"
#include "app/SiteAddress.h"
#include "app/WaitCursor.h"
#include "app/WindowCentring.h"
#include "core/SearchStatement.h"
#include "dataset/DirectoryViews.h"
#include "widgets/AlignLayout.h"
#include "widgets/AppColors.h"
#include "widgets/AppFonts.h"
#include "widgets/BevelPanel.h"
#include "widgets/CaptionGroupBox.h"
#include "widgets/CaptionLabels.h"
#include "widgets/LinkLabel.h"
#include "windows/PickListModel.h"
#include "windows/Unit4.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QGuiApplication>
#include <QHideEvent>
#include <QKeyEvent>
#include <QListView>
#include <QMessageBox>
#include <QMetaObject>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QWindow>

#include <utility>

TForm6 *Form6 = nullptr;

namespace {

using Face = AppFonts::Face;

constexpr int ClientWidth = 532;
constexpr int ClientHeight = 273;
constexpr int Panel2Height = 35;
constexpr int Panel1Height = 45;

// Each label stands left of its field, each at its own place rather than in one column.
const CaptionPlace captions[] = {
    {"Label1", u"Отделу", {56, 24, 43, 13}},
    {"Label2", u"Должности", {32, 46, 68, 13}},
    {"Label3", u"ФИО", {72, 74, 31, 13}},
    {"Label6", u"E-mail(у)", {48, 96, 49, 13}},
    {"Label4", u"Гор. телефону", {16, 120, 86, 13}},
    {"Label7", u"Внутр. телефону", {8, 140, 99, 13}},
    {"Label5", u"Кабинету", {48, 168, 56, 13}},
};

// ComboBox1 to ComboBox7, in criterion order and tab order.
constexpr int FieldLeft = 120;
constexpr int FieldTops[] = {16, 40, 64, 88, 112, 136, 160};
constexpr int FieldWidth = 400;
constexpr int FieldHeight = 21;

// The program's own windows, as against its message boxes, drop-down lists and tool tips, and
// windows that are not the program's at all.
bool isProgramWindow(const QWindow *window)
{
    if (!window)
        return false;
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (const QWidget *widget : windows) {
        if (widget->windowHandle() != window)
            continue;
        const Qt::WindowType type = widget->windowType();
        return (type == Qt::Window || type == Qt::Dialog) &&
               !qobject_cast<const QMessageBox *>(widget);
    }
    return false;
}

// A criterion field over a pick list. Nothing in it may visit every row of a long list: its
// size is fixed rather than measured from the texts, and the drop-down list lays out rows of
// one height instead of asking each row for its size.
QComboBox *criterionField(PickListModel *model, QWidget *parent)
{
    auto *field = new QComboBox(parent);
    field->setEditable(true);
    field->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    field->setModel(model);
    // Typed text is a criterion of its own, searched for exactly as typed: it is never added
    // to the list, and the field never completes it by itself. The entries holding what was
    // typed are offered in a list below the field, and the text changes only when the user
    // picks one. The completion matches letter case exactly, since leaving the field would
    // otherwise turn a typed "кадры" into the list's "Кадры".
    field->setInsertPolicy(QComboBox::NoInsert);
    auto *completer = new QCompleter(model, field);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setFilterMode(Qt::MatchContains);
    completer->setCaseSensitivity(Qt::CaseSensitive);
    field->setCompleter(completer);
    for (QAbstractItemView *view : {field->view(), completer->popup()}) {
        if (auto *list = qobject_cast<QListView *>(view))
            list->setUniformItemSizes(true);
    }
    return field;
}

} // namespace

TForm6::TForm6(TForm4 &form4, QWidget *parent) : QWidget(parent, Qt::Window), m_form4(form4)
{
    setObjectName(QStringLiteral("Form6"));
    setWindowTitle(QStringLiteral("Расширенный поиск абонентов"));
    m_centring = new WindowCentring(this);
    setFont(AppFonts::font(Face::MsSansSerif, 11));

    m_panel2 = new BevelPanel(this);
    m_panel2->setObjectName(QStringLiteral("Panel2"));
    m_panel2->setBevels(BevelPanel::Bevel::Raised, BevelPanel::Bevel::Lowered);
    m_label8 = new LinkLabel(16, m_panel2);
    m_label8->setObjectName(QStringLiteral("Label8"));
    m_label8->setGeometry(16, 9, 495, 20);
    connect(m_label8, &LinkLabel::clicked, this, ErrorBoundary::guarded([this] { Label8Click(); }));

    buildSearchGroup();
    buildButtons();

    auto *layout = new AlignLayout(this);
    layout->addWidget(m_panel2, AlignLayout::Align::Top, Panel2Height);
    layout->addWidget(m_panel1, AlignLayout::Align::Bottom, Panel1Height);
    layout->addWidget(m_groupBox1, AlignLayout::Align::Client);
    resize(ClientWidth, ClientHeight);
    layout->activate();

    // Tab order: the fields, then the two buttons, then the link above.
    QList<QWidget *> chain(m_comboBoxes.begin(), m_comboBoxes.end());
    chain << m_button1 << m_button2 << m_label8;
    for (qsizetype i = 1; i < chain.size(); ++i)
        setTabOrder(chain[i - 1], chain[i]);
    m_comboBoxes.front()->setFocus();

    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &TForm6::focusWindowChanged);
}

TForm6::~TForm6() = default;

void TForm6::buildSearchGroup()
{
    m_groupBox1 = new CaptionGroupBox(QStringLiteral("Поиск по"), this);
    m_groupBox1->setObjectName(QStringLiteral("GroupBox1"));
    m_groupBox1->setFont(AppFonts::font(Face::MsSansSerif, 11, true));
    AppColors::setTextColour(m_groupBox1, AppColors::clBlack);

    addCaptionLabels(m_groupBox1, captions);

    for (std::size_t i = 0; i < m_comboBoxes.size(); ++i) {
        m_models[i] = new PickListModel(this);
        QComboBox *field = criterionField(m_models[i], m_groupBox1);
        field->setObjectName(QStringLiteral("ComboBox%1").arg(i + 1));
        field->setGeometry(FieldLeft, FieldTops[i], FieldWidth, FieldHeight);
        field->setAccessibleName(QString::fromUtf16(captions[i].text));
        // A click outside a drop-down only closes it on this desktop; one on a button of the
        // window should also press the button.
        field->view()->window()->installEventFilter(this);
        field->completer()->popup()->installEventFilter(this);
        m_comboBoxes[i] = field;
    }
}

void TForm6::buildButtons()
{
    m_panel1 = new BevelPanel(this);
    m_panel1->setObjectName(QStringLiteral("Panel1"));
    m_panel1->setBevels(BevelPanel::Bevel::Raised, BevelPanel::Bevel::Lowered);

    m_button1 = new QPushButton(QStringLiteral("Искать "), m_panel1);
    m_button1->setObjectName(QStringLiteral("Button1"));
    m_button1->setGeometry(160, 12, 75, 25);
    connect(m_button1, &QPushButton::clicked, this,
            ErrorBoundary::guarded([this] { Button1Click(); }));

    m_button2 = new QPushButton(QStringLiteral("Закрыть"), m_panel1);
    m_button2->setObjectName(QStringLiteral("Button2"));
    m_button2->setGeometry(304, 12, 75, 25);
    connect(m_button2, &QPushButton::clicked, this,
            ErrorBoundary::guarded([this] { Button2Click(); }));

    for (QPushButton *button : {m_button1, m_button2}) {
        button->setFont(AppFonts::font(Face::MsSansSerif, 13, true));
        button->setCursor(Qt::PointingHandCursor);
        // Read out without the caption's trailing space.
        button->setAccessibleName(button->text().trimmed());
    }
}

void TForm6::FormActivate()
{
    const WaitCursor wait;
    // Built in full before any field changes, so that a failure leaves every field as it was.
    // Kept from the last build while the table is unchanged; the fields share the lists' texts.
    const PickLists &lists = m_pickLists.lists(m_form4.Table1());
    for (std::size_t i = 0; i < m_comboBoxes.size(); ++i) {
        m_models[i]->setList(lists.lists[i]);
        m_comboBoxes[i]->setCurrentIndex(-1);
        m_comboBoxes[i]->clearEditText();
    }
}

void TForm6::Button1Click()
{
    const WaitCursor wait;
    SearchCriteria criteria;
    for (std::size_t i = 0; i < m_comboBoxes.size(); ++i)
        criteria.texts[i] = m_comboBoxes[i]->currentText();
    const SearchStatement statement = BuildSearchStatement(criteria);
    RunSearch(m_form4.DataSource1(), m_form4.Query(), statement);
    close();
}

void TForm6::Button2Click()
{
    close();
}

void TForm6::Label8Click()
{
    m_form4.OpenWebPage(SiteAddress());
}

bool TForm6::event(QEvent *event)
{
    const bool result = QWidget::event(event);
    if (event->type() == QEvent::WindowActivate && !m_isCurrentWindow) {
        m_isCurrentWindow = true;
        ErrorBoundary::run([this] { FormActivate(); });
    }
    return result;
}

void TForm6::focusWindowChanged(QWindow *window)
{
    // Only another of the program's windows takes the user away from this one. Focus leaving
    // for another program, or for a message box or drop-down list, comes back without an
    // activation.
    if (isProgramWindow(window) && window != windowHandle())
        m_isCurrentWindow = false;
}

bool TForm6::eventFilter(QObject *watched, QEvent *event)
{
    // A drop-down grabs the mouse while it is open: a press outside it closes it and goes no
    // further. A press on one of the window's buttons is then clicked once the drop-down has
    // closed, unless the desktop passed the press on to the button itself.
    if (event->type() == QEvent::MouseButtonPress && watched->isWidgetType()) {
        const auto *press = static_cast<const QMouseEvent *>(event);
        const auto *popup = static_cast<const QWidget *>(watched);
        const QPoint global = press->globalPosition().toPoint();
        if (press->button() == Qt::LeftButton &&
            !popup->rect().contains(popup->mapFromGlobal(global))) {
            for (QPushButton *button : {m_button1, m_button2}) {
                if (!button->isVisible() || !button->isEnabled() ||
                    !button->rect().contains(button->mapFromGlobal(global)))
                    continue;
                QPointer<QPushButton> target(button);
                QMetaObject::invokeMethod(
                    this,
                    [this, target] {
                        if (target && !target->isDown() && isVisible())
                            target->click();
                    },
                    Qt::QueuedConnection);
            }
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TForm6::keyPressEvent(QKeyEvent *event)
{
    // A drop-down that is open takes Enter and Escape itself (to pick an entry, or to close);
    // what reaches the window runs its buttons: Enter the focused one, or "Искать " from a
    // field; Escape closes, as "Закрыть" does.
    const auto modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (modifiers == Qt::NoModifier) {
        switch (event->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            (focusWidget() == m_button2 ? m_button2 : m_button1)->click();
            return;
        case Qt::Key_Escape:
            m_button2->click();
            return;
        default:
            break;
        }
    }
    QWidget::keyPressEvent(event);
}

void TForm6::setVisible(bool visible)
{
    if (visible)
        m_centring->beforeShow();
    // Shown again, the user begins with the first criterion, wherever the focus was left.
    if (visible && !isVisible())
        m_comboBoxes.front()->setFocus(Qt::OtherFocusReason);
    QWidget::setVisible(visible);
}

void TForm6::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // Hidden by its buttons or its title bar, the window is left; showing it again is an
    // activation. Minimised, it is left for whichever window the desktop activates next.
    if (!event->spontaneous())
        m_isCurrentWindow = false;
}
