#pragma once

#include <QDialog>

#include <array>

class BevelPanel;
class LinkLabel;
class QLabel;
class QPushButton;
class TForm4;
class WindowCentring;

// The about window: the program's name, its makers' credits, the web-site link and a close
// button. Shown modally; closing it hides it with the result cancel.
class TForm2 final : public QDialog
{
    Q_OBJECT

public:
    // form4 is the directory window, whose operation opens the web site.
    explicit TForm2(TForm4 &form4, QWidget *parent = nullptr);
    ~TForm2() override;

    void Button1Click();
    void Label8Click();

protected:
    void setVisible(bool visible) override;

private:
    TForm4 &m_form4; // the directory window, which makes and outlives this one

    BevelPanel *m_panel1 = nullptr;
    LinkLabel *m_label8 = nullptr;
    BevelPanel *m_panel2 = nullptr;
    std::array<QLabel *, 6> m_labels{}; // Label1 to Label6
    QPushButton *m_button1 = nullptr;
    WindowCentring *m_centring = nullptr;
};

// The one about window, from start-up to exit.
extern TForm2 *Form2;
