/*
 * Chooses a font for a requested face, height and weight, registering font files on first use.
 * AppFonts::font() tries the bitmap face if it can draw the request, then Tahoma, then the
 * system's general font. Results of registration and of the height checks are kept for the life of
 * the program, so files installed later are not noticed until a restart.
 */
#include "AppFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QHash>
#include <QStringList>

namespace {

const QString msSansSerif = QStringLiteral("MS Sans Serif");
const QString tahoma = QStringLiteral("Tahoma");

// True once at least one file supplies the expected family, so a missing bold file alone does not
// rule Tahoma out. The family is checked because a file may load and yet hold another one.
bool registerFiles(const QString &family, const QStringList &names)
{
    const QString folder = QStringLiteral("/usr/share/wine/fonts/");
    bool registered = false;
    for (const QString &name : names) {
        if (!QFile::exists(folder + name))
            continue;
        const int id = QFontDatabase::addApplicationFont(folder + name);
        if (id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(family))
            registered = true;
    }
    return registered;
}

bool msSansSerifRegistered()
{
    static const bool registered =
        registerFiles(msSansSerif, {QStringLiteral("ms_sans_serif.ttf")});
    return registered;
}

bool tahomaRegistered()
{
    static const bool registered =
        registerFiles(tahoma, {QStringLiteral("tahoma.ttf"), QStringLiteral("tahomabd.ttf")});
    return registered;
}

// Whether the bitmap MS Sans Serif has characters of this height: a bitmap's ascent is its
// character height, the internal leading lying below the cell's top but within the ascent.
bool bitmapHasHeight(int pixels)
{
    static QHash<int, bool> known;
    const auto found = known.constFind(pixels);
    if (found != known.cend())
        return *found;
    QFont font(msSansSerif);
    font.setPixelSize(pixels);
    // Registration comes first, before the font is resolved. Qt silently substitutes another
    // family when it has no match, so QFontInfo is asked what was really chosen.
    const bool has = msSansSerifRegistered() && QFontInfo(font).family() == msSansSerif &&
                     QFontMetrics(font).ascent() == pixels;
    known.insert(pixels, has);
    return has;
}

} // namespace

QFont AppFonts::font(Face face, int pixels, bool bold, bool underline)
{
    QFont font;
    if (face == Face::MsSansSerif && !bold && bitmapHasHeight(pixels))
        font.setFamily(msSansSerif);
    else if (tahomaRegistered())
        font.setFamily(tahoma);
    else
        font.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(pixels);
    font.setBold(bold);
    font.setUnderline(underline);
    return font;
}

bool AppFonts::isRegistered(Face face)
{
    return face == Face::Tahoma ? tahomaRegistered() : msSansSerifRegistered();
}
