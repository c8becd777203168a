#pragma once

#include "dataset/PickListCache.h"

#include <QWidget>

#include <array>

class BevelPanel;
class CaptionGroupBox;
class LinkLabel;
class PickListModel;
class QComboBox;
class QPushButton;
class QWindow;
class TForm4;
class WindowCentring;

// The extended search window: seven criterion fields, each typed into or picked from the values
// its column already holds, and a button that shows the matching rows in the directory window.
// It is modeless, so the directory window stays usable beside it, and closing it only hides it.
class TForm6 final : public QWidget
{
    Q_OBJECT

public:
    // form4 is the directory window whose table the lists come from and whose view shows the
    // result.
    explicit TForm6(TForm4 &form4, QWidget *parent = nullptr);
    ~TForm6() override;

    // Runs each time the window becomes the program's active window, coming from another of
    // the program's windows: rebuilds the seven lists from the table and empties the fields.
    // Throws on failure, leaving the fields as they were.
    void FormActivate();
    void Button1Click();
    void Button2Click();
    void Label8Click();

protected:
    bool event(QEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void setVisible(bool visible) override;
    void hideEvent(QHideEvent *event) override;

private:
    void buildSearchGroup();
    void buildButtons();
    void focusWindowChanged(QWindow *window);

    TForm4 &m_form4; // the directory window, which makes and outlives this one

    BevelPanel *m_panel2 = nullptr;
    LinkLabel *m_label8 = nullptr;
    CaptionGroupBox *m_groupBox1 = nullptr;
    std::array<QComboBox *, 7> m_comboBoxes{};
    std::array<PickListModel *, 7> m_models{};
    // The lists of the last activation, reused while the table is unchanged.
    PickListCache m_pickLists;
    BevelPanel *m_panel1 = nullptr;
    QPushButton *m_button1 = nullptr;
    QPushButton *m_button2 = nullptr;

    // True while this is the window of the program the user works in, so that coming back to
    // it from another program, an error box or a drop-down list is not an activation.
    bool m_isCurrentWindow = false;
    WindowCentring *m_centring = nullptr;
};

// The one search window, from start-up to exit.
extern TForm6 *Form6;
