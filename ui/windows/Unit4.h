#pragma once

#include "dataset/DataSource.h"
#include "dataset/QueryDataset.h"
#include "dataset/TableDataset.h"

#include <QWidget>

#include <array>
#include <memory>

class BevelPanel;
class CaptionGroupBox;
class DBEdit;
class DBGrid;
class DBNavigator;
class DatasetModel;
class LinkLabel;
class QAction;
class QLabel;
class QMenuBar;
class QPushButton;
class TForm2;
class TForm6;
class WebOpener;
class WindowCentring;

// The directory window: one subscriber at a time in the record panel with its navigator, and on
// request the two grids of all rows below it; the menu bar carries the program's four commands.
// It owns the whole-table dataset, the search result and the binding every control reads
// through, which the search and about windows reach through Form4; and it makes those two
// windows itself, right after its own controls, so that its commands always find them.
class TForm4 final : public QWidget
{
    Q_OBJECT

public:
    explicit TForm4(QWidget *parent = nullptr);
    ~TForm4() override;

    TableDataset &Table1() { return m_table1; }
    QueryDataset &Query() { return m_query; }
    DataSource &DataSource1() { return m_dataSource1; }

    // Shows the whole table at its first row, editable.
    void ShowAllRecords();
    // Opens the address in a new window of the desktop's browser; a failure of the desktop's
    // opener is shown in the error box once it is known.
    void OpenWebPage(const QString &address);

    // The windows that "Поиск" and "О программе" show.
    TForm6 &searchWindow() { return *m_form6; }
    TForm2 &aboutWindow() { return *m_form2; }

    // The creation handler: opens the table and gives the window its first height. It runs
    // once every window of the program exists (see Program), and throws on failure.
    void FormCreate();
    void Button1Click();
    void N1Click();
    void N2Click();
    void N3Click();
    void N4Click();
    void Label8Click();

protected:
    bool event(QEvent *event) override;
    void setVisible(bool visible) override;
    void closeEvent(QCloseEvent *event) override;

private:
    void buildMenu();
    void buildRecordPanel();
    void buildGrids();
    void setButton1Name();
    void addNavigatorKeys();
    // The window's outer height, title bar, menu bar and frame included.
    void setOuterHeight(int height);
    void applyOuterHeight();

    // Declared before the controls that read through them, and destroyed after the window's
    // own body but before its child controls, which therefore watch them through QPointers.
    TableDataset m_table1;
    QueryDataset m_query;
    DataSource m_dataSource1;

    QMenuBar *m_mainMenu1 = nullptr;
    QAction *m_n4 = nullptr;
    QAction *m_n3 = nullptr;
    QAction *m_n1 = nullptr;
    QAction *m_n2 = nullptr;
    BevelPanel *m_panel1 = nullptr;
    LinkLabel *m_label8 = nullptr;
    CaptionGroupBox *m_groupBox1 = nullptr;
    std::array<DBEdit *, 7> m_dbEdits{};
    QPushButton *m_button1 = nullptr;
    DBNavigator *m_dbNavigator1 = nullptr;
    CaptionGroupBox *m_groupBox2 = nullptr;
    DatasetModel *m_gridModel = nullptr;
    DBGrid *m_dbGrid1 = nullptr;
    DBGrid *m_dbGrid2 = nullptr;
    WebOpener *m_webOpener = nullptr;

    // Made after every control above and destroyed before them and the datasets.
    std::unique_ptr<TForm6> m_form6;
    std::unique_ptr<TForm2> m_form2;

    int m_outerHeight = 0; // 0 until FormCreate sets it: the designed size stands
    int m_appliedDecoration = -1;
    bool m_reapplyPending = false;
    bool m_heightApplied = false;
    WindowCentring *m_centring = nullptr;
};

// The one directory window, from start-up to exit.
extern TForm4 *Form4;
// True while the grids are shown.
extern bool GridShown;
