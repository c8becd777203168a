#pragma once

#include <QWidget>

// A panel with the two bevels of the designs: an outer and an inner frame, each raised,
// lowered or absent, drawn in the palette's light and dark colours.
class BevelPanel final : public QWidget
{
    Q_OBJECT

public:
    enum class Bevel
    {
        None,
        Lowered,
        Raised
    };

    explicit BevelPanel(QWidget *parent = nullptr);

    void setBevels(Bevel outer, Bevel inner, int bevelWidth = 1);
    Bevel outerBevel() const { return m_outer; }
    Bevel innerBevel() const { return m_inner; }
    int bevelWidth() const { return m_width; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    Bevel m_outer = Bevel::Raised;
    Bevel m_inner = Bevel::None;
    int m_width = 1;
};
