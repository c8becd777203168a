#include "windows/Unit2.h"

#include "app/ErrorBoundary.h"
#include "app/SiteAddress.h"
#include "app/WindowCentring.h"
#include "widgets/AlignLayout.h"
#include "widgets/AppColors.h"
#include "widgets/AppFonts.h"
#include "widgets/BevelPanel.h"
#include "widgets/DesignedLabel.h"
#include "widgets/LinkLabel.h"
#include "windows/Unit4.h"

#include <QLabel>
#include <QPushButton>

TForm2 *Form2 = nullptr;

namespace {

using Face = AppFonts::Face;

constexpr int ClientWidth = 596;
constexpr int ClientHeight = 306;
constexpr int Panel1Height = 35;

struct CaptionPlace
{
    const char16_t *text;
    QRect rect;
};

// Label1 to Label6: the program's name, then who made it: the team and its field of work, that
// field in full, the group, the makers and the place and year.
const CaptionPlace captions[] = {
    {u"Данная программа \"Телефонный справочник Кельво\" разработана:", {24, 16, 513, 18}},
    {u"командой разработчиков, направление «Программная инженерия»", {24, 48, 507, 18}},
    {u"(настольные приложения на Qt и C++)", {24, 80, 486, 18}},
    {u"группа Кельво", {24, 118, 107, 18}},
    {u"Разработчики: команда проекта Кельво", {24, 150, 232, 18}},
    {u"Интернет, 2026", {24, 190, 124, 18}},
};

} // namespace

TForm2::TForm2(TForm4 &form4, QWidget *parent)
    // A dialog frame: title and close button only. Without the customising flag Qt would give
    // the desktop's default buttons, minimise and maximise among them.
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                          Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint),
      m_form4(form4)
{
    setObjectName(QStringLiteral("Form2"));
    setWindowTitle(QStringLiteral("О программе"));
    m_centring = new WindowCentring(this);
    setFont(AppFonts::font(Face::Tahoma, 11));
    setFixedSize(ClientWidth, ClientHeight);

    m_panel1 = new BevelPanel(this);
    m_panel1->setObjectName(QStringLiteral("Panel1"));
    m_panel1->setBevels(BevelPanel::Bevel::Raised, BevelPanel::Bevel::Lowered);
    m_label8 = new LinkLabel(19, m_panel1);
    m_label8->setObjectName(QStringLiteral("Label8"));
    m_label8->setGeometry(8, 5, 582, 24);
    connect(m_label8, &LinkLabel::clicked, this, ErrorBoundary::guarded([this] { Label8Click(); }));

    m_panel2 = new BevelPanel(this);
    m_panel2->setObjectName(QStringLiteral("Panel2"));
    m_panel2->setBevels(BevelPanel::Bevel::Raised, BevelPanel::Bevel::Lowered);
    for (std::size_t i = 0; i < m_labels.size(); ++i) {
        auto *label = new QLabel(QString::fromUtf16(captions[i].text), m_panel2);
        label->setObjectName(QStringLiteral("Label%1").arg(i + 1));
        label->setTextFormat(Qt::PlainText);
        label->setFont(AppFonts::font(Face::Tahoma, 15, true));
        AppColors::setTextColour(label, AppColors::clGreen);
        placeLabel(label, captions[i].rect);
        m_labels[i] = label;
    }

    m_button1 = new QPushButton(QStringLiteral("Закрыть"), m_panel2);
    m_button1->setObjectName(QStringLiteral("Button1"));
    m_button1->setFont(AppFonts::font(Face::Tahoma, 15, true));
    m_button1->setCursor(Qt::PointingHandCursor);
    m_button1->setGeometry(224, 232, 105, 25);
    connect(m_button1, &QPushButton::clicked, this,
            ErrorBoundary::guarded([this] { Button1Click(); }));
    // The link first, then the button, which has the focus when the window opens.
    setTabOrder(m_label8, m_button1);
    m_button1->setFocus();

    auto *layout = new AlignLayout(this);
    layout->addWidget(m_panel1, AlignLayout::Align::Top, Panel1Height);
    layout->addWidget(m_panel2, AlignLayout::Align::Client);
    layout->activate();
}

TForm2::~TForm2() = default;

void TForm2::Button1Click()
{
    // Shown modally, closing ends the showing with the result cancel, as the title bar does.
    close();
}

void TForm2::Label8Click()
{
    m_form4.OpenWebPage(SiteAddress());
}

void TForm2::setVisible(bool visible)
{
    if (visible)
        m_centring->beforeShow();
    QDialog::setVisible(visible);
}
