#include "widgets/AppFonts.h"

#include <QFile>
#include <QFontDatabase>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHash>

namespace {

const QString msSansSerif = QStringLiteral("MS Sans Serif");
const QString tahoma = QStringLiteral("Tahoma");
const QString dejaVuCondensed = QStringLiteral("DejaVu Sans Condensed");

bool registerFile(const QString &family, const QString &name)
{
    const QString path = QStringLiteral("/usr/share/wine/fonts/") + name;
    if (!QFile::exists(path))
        return false;
    const int id = QFontDatabase::addApplicationFont(path);
    return id >= 0 && QFontDatabase::applicationFontFamilies(id).contains(family);
}

bool msSansSerifRegistered()
{
    static const bool registered = registerFile(msSansSerif, QStringLiteral("ms_sans_serif.ttf"));
    return registered;
}

// Only the regular Tahoma: fonts-wine's tahomabd.ttf draws regular-weight letters on bold
// advance widths, so that its "bold" looks regular with gaps inside the words.
bool tahomaRegistered()
{
    static const bool registered = registerFile(tahoma, QStringLiteral("tahoma.ttf"));
    return registered;
}

// The bold face: DejaVu Sans Condensed Bold, a true bold of the same Vera design that
// fonts-wine's Tahoma is drawn on, and about as wide as a bold Tahoma.
bool condensedBoldInstalled()
{
    static const bool installed =
        QFontDatabase::families().contains(dejaVuCondensed) &&
        QFontDatabase::styles(dejaVuCondensed).contains(QStringLiteral("Bold"));
    return installed;
}

// The bitmap MS Sans Serif draws only at the size it was made for. Under desktop scaling the
// windows grow but its letters do not, so a scalable face stands in for it there.
bool unscaled()
{
    return !qGuiApp || qGuiApp->devicePixelRatio() == 1.0;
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
    const bool has = msSansSerifRegistered() && QFontInfo(font).family() == msSansSerif &&
                     QFontMetrics(font).ascent() == pixels;
    known.insert(pixels, has);
    return has;
}

} // namespace

QFont AppFonts::font(Face face, int pixels, bool bold, bool underline)
{
    QFont font;
    if (face == Face::MsSansSerif && !bold && unscaled() && bitmapHasHeight(pixels)) {
        font.setFamily(msSansSerif);
    } else if (bold && condensedBoldInstalled()) {
        font.setFamily(dejaVuCondensed);
    } else if (tahomaRegistered()) {
        font.setFamily(tahoma); // emboldened by the font engine where bold
    } else {
        font.setFamily(QFontDatabase::systemFont(QFontDatabase::GeneralFont).family());
    }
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

bool AppFonts::hasTrueBold()
{
    return condensedBoldInstalled();
}
