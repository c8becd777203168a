/*
 * Builds a label for each table entry as a child of the given parent, which then owns it.
 */
#include "widgets/CaptionLabels.h"

#include "widgets/AppColors.h"
#include "widgets/AppFonts.h"
#include "widgets/DesignedLabel.h"

#include <QLabel>

void addCaptionLabels(QWidget *parent, std::span<const CaptionPlace> places)
{
    for (const CaptionPlace &place : places) {
        auto *label = new QLabel(QString::fromUtf16(place.text), parent);
        label->setObjectName(QString::fromLatin1(place.name));
        label->setFont(AppFonts::font(AppFonts::Face::MsSansSerif, 11, true));
        AppColors::setTextColour(label, AppColors::clNavy);
        // Placing comes after the font is set, because placeLabel measures the text through the
        // size hint.
        placeLabel(label, place.rect);
    }
}
