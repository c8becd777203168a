#pragma once

#include <QPointer>
#include <QWidget>

#include <array>

class DataSource;
class QToolButton;

// The navigator bar: ten picture buttons that move the binding's cursor and edit its rows. Which
// buttons are enabled is worked out again on every change of the binding. The buttons take no
// focus, so a field or cell being typed in keeps it; a cell's text is written into its row
// before any button acts.
class DBNavigator final : public QWidget
{
    Q_OBJECT

public:
    enum class Button
    {
        First,
        Prior,
        Next,
        Last,
        Insert,
        Delete,
        Edit,
        Post,
        Cancel,
        Refresh
    };
    static constexpr int ButtonCount = 10;

    explicit DBNavigator(DataSource *source, QWidget *parent = nullptr);

    QToolButton *button(Button which) const { return m_buttons[std::size_t(which)]; }
    // Does what the button does, when the button is enabled: the keyboard's way to the bar,
    // whose buttons take no focus.
    void trigger(Button which);
    DataSource *dataSource() const;

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void updateButtons();
    void perform(Button which);

    QPointer<DataSource> m_source;
    std::array<QToolButton *, ButtonCount> m_buttons{};
};
