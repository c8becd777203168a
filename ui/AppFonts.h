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
// Qt neither scales nor emboldens it. It is used where it fits (11 px, regular); other sizes
// and bold are drawn in Tahoma, the scalable face made on MS Sans Serif's pattern. Where the
// files are missing, the system's sans serif stands in, at the same character heights.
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
};
