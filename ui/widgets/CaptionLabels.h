#pragma once

#include <QRect>

#include <span>

class QWidget;

// A caption label of a window's group: its component name, text and designed place.
struct CaptionPlace
{
    const char *name;
    const char16_t *text;
    QRect rect;
};

// Makes the caption labels of a group, in MS Sans Serif 11 px bold navy, each at its place.
void addCaptionLabels(QWidget *parent, std::span<const CaptionPlace> places);
