#pragma once

#include <QFont>

// The two faces the windows are designed in, MS Sans Serif and Tahoma, from the files of
// Debian's fonts-wine, registered with the program the first time a font is asked for.
//
// Sizes are character heights in pixels: the height of the characters without the line's
// internal leading, that is the em height. For a scalable face that is exactly what
// QFont::setPixelSize sets, so 11 px is the em of an 8-point font at 96 dots per inch.
//
// fonts-wine's MS Sans Serif is a bitmap font of one size, character height 11, with no bold;
// Qt neither scales nor emboldens it. It is used where it fits (11 px, regular, no desktop
// scaling); other sizes, and every size under desktop scaling, are drawn in Tahoma, the
// scalable face made on MS Sans Serif's pattern, at the same character height in
// device-independent pixels. Bold is drawn in DejaVu Sans Condensed Bold (fonts-dejavu-extra):
// fonts-wine's bold Tahoma is regular letters on bold widths. Where a file is missing, Tahoma
// emboldened by the font engine, or the system's sans serif, stands in.
class AppFonts final
{
public:
    enum class Face
    {
        MsSansSerif,
        Tahoma
    };

    static QFont font(Face face, int pixels, bool bold = false, bool underline = false);

    // True when the face's file was found and registered.
    static bool isRegistered(Face face);
    // True when bold text has a bold face of its own.
    static bool hasTrueBold();
};
