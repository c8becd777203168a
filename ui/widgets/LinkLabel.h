#pragma once

#include <QLabel>

// The web-site link that the program's visible windows carry across their top: the site's
// address in red, bold and underlined, with a hand cursor; a click sends clicked(). Reached by
// Tab as well, it is then framed, and Enter or Space send clicked().
class LinkLabel final : public QLabel
{
    Q_OBJECT

public:
    // pixels is the character height of the label's MS Sans Serif font.
    explicit LinkLabel(int pixels, QWidget *parent = nullptr);

    // "Пример программы с сайта " followed by the site's address.
    static QString caption();

signals:
    void clicked();

protected:
    void mousePressEvent(QMouseEvent *event) override;
    void mouseReleaseEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool m_pressed = false;
};
