#pragma once

#include <QGroupBox>

// A group box drawn as the designs show one: an etched frame whose top line runs through the
// middle of the caption, and the caption a little in from the left on the window's background.
class CaptionGroupBox final : public QGroupBox
{
    Q_OBJECT

public:
    explicit CaptionGroupBox(const QString &caption, QWidget *parent = nullptr);

    // Height of the caption band that the interior starts below.
    int captionHeight() const;

protected:
    void paintEvent(QPaintEvent *event) override;
};
