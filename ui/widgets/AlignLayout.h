#pragma once

#include <QLayout>
#include <QList>

// Places a window's aligned controls the way the designs describe them: controls aligned to the
// top are stacked from the top, each with its own height, those aligned to the bottom from the
// bottom, and one control fills what is left. Hidden controls take no space. The layout puts no
// minimum on its parent: a window made shorter than its controls simply cuts them off, which is
// what setting a window's height below its contents means in the designs.
class AlignLayout final : public QLayout
{
    Q_OBJECT

public:
    enum class Align
    {
        Top,
        Bottom,
        Client
    };

    explicit AlignLayout(QWidget *parent = nullptr);
    ~AlignLayout() override;

    // extent is the height of a control aligned to the top or bottom; unused for Client.
    void addWidget(QWidget *widget, Align side, int extent = 0);

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int index) const override;
    QLayoutItem *takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override { return {0, 0}; }
    void setGeometry(const QRect &rect) override;

private:
    struct Entry
    {
        QLayoutItem *item = nullptr;
        Align align = Align::Client;
        int extent = 0;
    };

    QList<Entry> m_items;
};
