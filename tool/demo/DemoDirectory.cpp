/*
 * Computes invented subscribers from the row number alone, so a row comes out the same in whatever
 * order rows are asked for. Vocabulary prepares the words once; row() picks among them with
 * pseudo-random draws and composes the remaining values in the buffers of RowTexts. The returned
 * row holds views into both, so it is good only until the next row() call. write() passes the rows
 * from 0 up to a DirectoryTarget and commits at the end.
 */
#include "demo/DemoDirectory.h"

#include "demo/DemoWords.h"

#include "common/DirectoryTarget.h"
#include "core/DataError.h"
#include "directory/DirectoryLocation.h"

#include <QByteArray>
#include <QHash>
#include <QStringList>

#include <algorithm>
#include <vector>

namespace {

constexpr int HeadOfficeShare = 35; // per cent of rows in the first city

using namespace DemoWords;

const int SurnameCount = int(surnames.size());
// Also the bound for femaleNames, which must therefore hold at least as many names.
const int NameCount = int(maleNames.size());
const int PatronymicCount = int(patronymics.size());
// Distinct people before full names repeat.
const qint64 PersonCount = qint64(SurnameCount) * 2 * NameCount * PatronymicCount;
constexpr qint64 LocalNumbers = 1000000; // six-digit part of a telephone number

const char EmailDomain[] = "@example.org";

QString feminine(const QString &surname)
{
    static const QString adjectival[] = {QStringLiteral("ский"), QStringLiteral("цкий")};
    for (const QString &ending : adjectival) {
        if (surname.endsWith(ending))
            return surname.chopped(2) + QStringLiteral("ая");
    }
    static const QString possessive[] = {QStringLiteral("ов"), QStringLiteral("ев"),
                                         QStringLiteral("ёв"), QStringLiteral("ин"),
                                         QStringLiteral("ын")};
    for (const QString &ending : possessive) {
        if (surname.endsWith(ending))
            return surname + QChar(u'а');
    }
    return surname; // -енко, -ук, -ик and the like do not change
}

// The text is put in lower case first because the table has small letters only; a character
// outside it is dropped, as ъ and ь are. Щука becomes shchuka.
QByteArray latin(const QString &text)
{
    static const QHash<QChar, const char *> letters = [] {
        const char16_t cyrillic[] = u"абвгдеёжзийклмнопрстуфхцчшщъыьэюя";
        const char *const roman[] = {"a", "b", "v", "g", "d",  "e",  "e",  "zh", "z",
                                     "i", "y", "k", "l", "m",  "n",  "o",  "p",  "r",
                                     "s", "t", "u", "f", "kh", "ts", "ch", "sh", "shch",
                                     "",  "y", "",  "e", "yu", "ya"};
        QHash<QChar, const char *> map;
        // The bound comes from roman, since cyrillic also counts its closing null character. The
        // two lists must stay in step, entry by entry.
        for (int i = 0; i < int(std::size(roman)); ++i)
            map.insert(QChar(cyrillic[i]), roman[i]);
        return map;
    }();
    QByteArray result;
    for (const QChar c : text.toLower())
        result += letters.value(c, "");
    return result;
}

// A bijection of [0, 2^bits): each step (adding a constant, multiplying by an odd number,
// folding the high bits onto the low ones) can be undone.
quint64 shuffleBits(quint64 x, int bits, quint64 key)
{
    // Masking after the addition and the multiplications keeps the arithmetic modulo 2^bits. bits
    // must be below 64 and at least 3: with less, the last shift would be by zero and x ^ x would
    // make every result 0.
    const quint64 mask = (quint64(1) << bits) - 1;
    x = (x + key) & mask;
    x = (x * 0x9E3779B97F4A7C15ull) & mask;
    x ^= x >> (bits / 2);
    x = (x * 0xC2B2AE3D27D4EB4Full) & mask;
    x ^= x >> (bits / 3);
    return x;
}

// A bijection of [0, modulus) that scatters neighbours: shuffle within the smallest power of two
// above modulus until the value falls inside again.
qint64 scatter(qint64 value, qint64 modulus, quint64 key)
{
    // value must lie in [0, modulus). The shuffle permutes [0, 2^bits), so repeating it from
    // inside the range comes back inside, at the latest at value itself, and two values never end
    // on the same result. For a modulus of 1000000 bits is 20, and about 5 in 100 of the 1048576
    // shuffled values go round again.
    int bits = 1;
    while ((qint64(1) << bits) < modulus)
        ++bits;
    quint64 x = quint64(value);
    do {
        x = shuffleBits(x, bits, key);
    } while (x >= quint64(modulus));
    return qint64(x);
}

// The constant added first keeps 0 from mapping to 0. Each step can be undone, so different inputs
// give different results, while neighbouring ones come out looking unrelated.
quint64 mix(quint64 x)
{
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// Independent draws for each row, one stream per purpose.
enum Draw : quint64
{
    CityDraw,
    DepartmentDraw,
    PositionDraw,
    PersonDraw,
    PhoneDraw,
    InternalDraw,
    RoomDraw,
    EmailDraw,
    DrawCount
};

quint64 draw(qint64 number, Draw purpose)
{
    // Each pair of row and purpose gets an input of its own: with eight purposes, row 3 uses 24 to
    // 31 and row 4 starts at 32. Adding a purpose or changing their order therefore changes the
    // generated rows.
    return mix(quint64(number) * DrawCount + purpose);
}

// An index below count, the low ones more often, as a few common values are in real lists.
int skewed(quint64 random, int count)
{
    // The smaller of two indices drawn from the two halves of random. With count 10, index 0 comes
    // up in about 19 draws of 100 and index 9 in 1. count must be positive.
    const int a = int((random & 0xffffffffu) % quint64(count));
    const int b = int((random >> 32) % quint64(count));
    return std::min(a, b);
}

int digitCount(qint64 value)
{
    int n = 1;
    while (value >= 10) {
        value /= 10;
        ++n;
    }
    return n;
}

// A value held as UTF-8 with its length in characters.
struct Word
{
    QByteArray utf8;
    // UTF-16 units, to compare with column widths; a Cyrillic letter takes two bytes in utf8, so
    // the size of that would count it double.
    int chars = 0;

    Word() = default;
    explicit Word(const QString &text) : utf8(text.toUtf8()), chars(int(text.size())) {}
};

// A value being put together for one row, without allocating.
class Buffer final
{
public:
    void clear() { m_size = 0; }
    void append(QByteArrayView bytes)
    {
        const qsizetype n = std::min<qsizetype>(bytes.size(), Capacity - m_size);
        std::copy_n(bytes.data(), n, m_bytes.data() + m_size);
        m_size += n;
    }
    void append(char c) { append(QByteArrayView(&c, 1)); }
    // Writes value in decimal with at least width digits.
    void appendNumber(qint64 value, int width = 1)
    {
        // Digits come out lowest first and are appended backwards: 7 with width 2 is stored as 7,
        // 0 and written as 07. value must not be negative, nor width above 24.
        char digits[24];
        int n = 0;
        do {
            digits[n++] = char('0' + value % 10);
            value /= 10;
        } while (value > 0 || n < width);
        while (n > 0)
            append(digits[--n]);
    }
    QByteArrayView view() const { return {m_bytes.data(), m_size}; }

private:
    static constexpr qsizetype Capacity = 256;
    std::array<char, Capacity> m_bytes{};
    qsizetype m_size = 0;
};

} // namespace

// Lookup tables built once and then only read. cityNames and cityCodes share an index, and in the
// arrays of two the first index is the gender, 0 for male.
struct DemoDirectory::Vocabulary
{
    std::vector<Word> cityNames;
    std::vector<QByteArray> cityCodes;
    Word halfDepartment{HalfDepartment.toString()};
    Word onePercentDepartment{OnePercentDepartment.toString()};
    std::vector<Word> departments;
    std::vector<Word> positions;
    std::vector<Word> surnameForms[2]; // masculine, feminine
    std::vector<QByteArray> surnameLatin[2];
    std::vector<Word> names[2];
    std::vector<QByteArray> nameInitials[2];
    std::vector<QByteArray> nameLatin[2];
    std::vector<Word> patronymicForms[2];
    std::vector<QByteArray> patronymicInitials[2];
    std::vector<QByteArray> patronymicLatin[2];
    // Number added to an e-mail address to tell apart people with the same surname and
    // initials, by [gender][name][patronymic]; 0 when the first of them.
    std::vector<int> namesakeNumber;

    Vocabulary();
    void person(qint64 person, Buffer &fio, Buffer &email) const;
    void phone(qint64 number, int city, Buffer &out) const;
};

struct DemoDirectory::RowTexts
{
    std::array<Buffer, SubscriberRecord::ColumnCount> columns;
};

DemoDirectory::Vocabulary::Vocabulary()
{
    for (const City &city : cities) {
        cityNames.emplace_back(QString::fromUtf8(city.name));
        cityCodes.emplace_back(city.code);
    }
    for (const DepartmentKind &kind : departmentKinds) {
        const QString name = QString::fromUtf8(kind.name);
        if (kind.units == 1)
            departments.emplace_back(name);
        for (int n = 1; kind.units > 1 && n <= kind.units; ++n)
            departments.emplace_back(QStringLiteral("%1 № %2").arg(name).arg(n));
    }

    QStringList titles;
    // The parts of a title are joined as they are, so a space between them has to come from the
    // word lists.
    for (const char *base : specialists) {
        const QString job = QString::fromUtf8(base);
        titles << job;
        for (const char *rank : ranks)
            titles << QString::fromUtf8(rank) + job;
        for (const char *category : categories)
            titles << job + QString::fromUtf8(category);
    }
    for (const char *trade : trades) {
        for (const char *grade : grades)
            titles << QString::fromUtf8(trade) + QString::fromUtf8(grade);
    }
    for (const char *chief : chiefs) {
        for (const char *unit : units)
            titles << QString::fromUtf8(chief) + QString::fromUtf8(unit);
    }
    for (const char *other : others)
        titles << QString::fromUtf8(other);
    // Mix the kinds so that the common (low) indices are not all engineers.
    for (int i = 0; i < titles.size(); ++i) {
        // Swapping each entry with one at or before it shuffles the list; the fixed seed gives the
        // same order on each run, which the repeatable rows depend on.
        const int j = int(mix(quint64(i) + 0xC0FFEE) % quint64(i + 1));
        titles.swapItemsAt(i, j);
    }
    for (QString &title : titles) {
        title[0] = title[0].toUpper();
        positions.emplace_back(title);
    }

    for (const char *surname : surnames) {
        const QString masculine = QString::fromUtf8(surname);
        const QString forms[2] = {masculine, feminine(masculine)};
        for (int g = 0; g < 2; ++g) {
            surnameForms[g].emplace_back(forms[g]);
            surnameLatin[g].push_back(latin(forms[g]));
        }
    }
    for (int g = 0; g < 2; ++g) {
        for (int n = 0; n < NameCount; ++n) {
            const QString name = QString::fromUtf8(g == 0 ? maleNames[n] : femaleNames[n]);
            names[g].emplace_back(name);
            nameInitials[g].push_back((name.left(1) + QLatin1Char('.')).toUtf8());
            nameLatin[g].push_back(latin(name.left(1)));
        }
        for (int p = 0; p < PatronymicCount; ++p) {
            const QString patronymic = QString::fromUtf8(patronymics[p][g]);
            patronymicForms[g].emplace_back(patronymic);
            patronymicInitials[g].push_back((patronymic.left(1) + QLatin1Char('.')).toUtf8());
            patronymicLatin[g].push_back(latin(patronymic.left(1)));
        }
    }
    // Men and women share the initials' counter, since some surnames are spelt alike for both.
    QHash<QByteArray, int> seen;
    namesakeNumber.resize(size_t(2 * NameCount * PatronymicCount));
    for (int g = 0; g < 2; ++g) {
        for (int n = 0; n < NameCount; ++n) {
            for (int p = 0; p < PatronymicCount; ++p) {
                const QByteArray initials = nameLatin[g][n] + '.' + patronymicLatin[g][p];
                // The first pair of name and patronymic with given initials gets 0, the next 1 and
                // so on, whatever the surname. person() must compute the index in the same way.
                namesakeNumber[size_t((g * NameCount + n) * PatronymicCount + p)] =
                    seen[initials]++;
            }
        }
    }
}

void DemoDirectory::Vocabulary::person(qint64 person, Buffer &fio, Buffer &email) const
{
    // code is read as a number with mixed bases: surname, gender, name and patronymic, lowest
    // first. With 10 surnames, 5 names and 4 patronymics PersonCount is 400, and code 237 gives s
    // = 7, g = 1, n = 1, p = 2.
    const qint64 code = scatter(person % PersonCount, PersonCount, 0x5EED);
    const int s = int(code % SurnameCount);
    const int g = int(code / SurnameCount % 2);
    const int n = int(code / SurnameCount / 2 % NameCount);
    const int p = int(code / SurnameCount / 2 / NameCount);

    const Word &surname = surnameForms[g][size_t(s)];
    const Word &name = names[g][size_t(n)];
    const Word &patronymic = patronymicForms[g][size_t(p)];
    const int width = SubscriberRecord::width(SubscriberRecord::Fio);
    fio.clear();
    fio.append(surname.utf8);
    fio.append(' ');
    // The 2 stands for the two spaces, the 4 below for two spaces, an initial and its dot. Lengths
    // of 12, 9 and 12 need 35 characters in full and 25 with the patronymic cut to an initial, so
    // a width of 30 would take the second form.
    if (surname.chars + name.chars + patronymic.chars + 2 <= width) {
        fio.append(name.utf8);
        fio.append(' ');
        fio.append(patronymic.utf8);
    } else if (surname.chars + name.chars + 4 <= width) {
        fio.append(name.utf8);
        fio.append(' ');
        fio.append(patronymicInitials[g][size_t(p)]);
    } else {
        fio.append(nameInitials[g][size_t(n)]);
        fio.append(patronymicInitials[g][size_t(p)]);
    }

    const int number = namesakeNumber[size_t((g * NameCount + n) * PatronymicCount + p)];
    const QByteArrayView initials[] = {nameLatin[g][size_t(n)], patronymicLatin[g][size_t(p)]};
    // Space left for the surname, which alone is shortened, so that the initials and the number
    // telling namesakes apart survive. The digits of number + 1 are counted because that is what
    // is written. With a width of 30, one-letter initials and number 1, 30 - 12 - 1 - 2 - 1 leaves
    // 14 letters.
    qsizetype room = SubscriberRecord::width(SubscriberRecord::Email) -
                     qsizetype(sizeof(EmailDomain) - 1) - 1 - initials[0].size() -
                     initials[1].size() - (number > 0 ? digitCount(number + 1) : 0);
    email.clear();
    email.append(QByteArrayView(surnameLatin[g][size_t(s)])
                     .first(std::min(room, surnameLatin[g][size_t(s)].size())));
    email.append('.');
    email.append(initials[0]);
    email.append(initials[1]);
    if (number > 0)
        email.appendNumber(number + 1);
    email.append(QByteArrayView(EmailDomain));
}

void DemoDirectory::Vocabulary::phone(qint64 number, int city, Buffer &out) const
{
    const QByteArray &code = cityCodes[size_t(city)];
    const qint64 local = scatter(number % LocalNumbers, LocalNumbers, 0x7E1);
    out.clear();
    out.append('(');
    out.append(code);
    out.append(") ");
    Buffer digits;
    // With a first digit of 5, local 12345 becomes 5012345, split below into 501-23-45. In the
    // other case the width of 6 keeps the leading zero and gives 01-23-45.
    if (code.size() == 3) // seven-digit numbers: the first digit is never 0 or 1
        digits.appendNumber(qint64(2 + draw(number, PhoneDraw) % 8) * LocalNumbers + local, 7);
    else
        digits.appendNumber(local, 6);
    const QByteArrayView d = digits.view();
    const qsizetype head = d.size() - 4;
    out.append(d.first(head));
    out.append('-');
    out.append(d.sliced(head, 2));
    out.append('-');
    out.append(d.sliced(head + 2, 2));
}

DemoDirectory::DemoDirectory()
    : m_vocabulary(std::make_unique<const Vocabulary>()), m_texts(std::make_unique<RowTexts>())
{}

DemoDirectory::~DemoDirectory() = default;

// Each branch sets its column, to a null view for a blank, so nothing is left over from the row
// before.
const DemoDirectory::Row &DemoDirectory::row(qint64 number)
{
    const Vocabulary &w = *m_vocabulary;
    auto &b = m_texts->columns;
    Row &row = m_row;
    using C = SubscriberRecord::Column;

    // Separate parts of one draw decide separate things. City 0 takes 35 rows in 100 and the
    // others share the rest, which needs at least two cities. city is kept even when the column is
    // blank, because the telephone uses its code.
    const quint64 cityDraw = draw(number, CityDraw);
    int city = 0;
    if (cityDraw % 100 >= HeadOfficeShare)
        city = 1 + skewed(cityDraw >> 8, int(w.cityNames.size()) - 1);
    row[C::Sity] = (cityDraw >> 40) % 100 == 0 ? QByteArrayView() : w.cityNames[size_t(city)].utf8;

    const quint64 departmentDraw = draw(number, DepartmentDraw);
    const int share = int(departmentDraw % 1000);
    if (share < HalfDepartmentPerMille)
        row[C::Viddil] = w.halfDepartment.utf8;
    else if (share < HalfDepartmentPerMille + OnePercentDepartmentPerMille)
        row[C::Viddil] = w.onePercentDepartment.utf8;
    else if (share < HalfDepartmentPerMille + OnePercentDepartmentPerMille + 5)
        row[C::Viddil] = {};
    else
        row[C::Viddil] =
            w.departments[size_t(skewed(departmentDraw >> 10, int(w.departments.size())))].utf8;

    const quint64 positionDraw = draw(number, PositionDraw);
    row[C::Posada] =
        positionDraw % 100 == 0
            ? QByteArrayView()
            : QByteArrayView(
                  w.positions[size_t(skewed(positionDraw >> 8, int(w.positions.size())))].utf8);

    // One row in a hundred is someone already listed, holding a second post.
    const quint64 personDraw = draw(number, PersonDraw);
    // Row 0 has nobody before it, and a remainder by zero must not be taken. Only the name and the
    // e-mail address follow person; the other columns keep to number.
    qint64 person = number;
    if (number > 0 && personDraw % 100 == 0)
        person = qint64((personDraw >> 8) % quint64(number));
    w.person(person, b[C::Fio], b[C::Email]);
    row[C::Fio] = b[C::Fio].view();
    row[C::Email] = draw(number, EmailDraw) % 100 < 3 ? QByteArrayView() : b[C::Email].view();

    const quint64 phoneDraw = draw(number, PhoneDraw);
    // Taken from bit 16 up, because phone() uses the lowest bits of the same draw for the first
    // digit.
    const int phoneShare = int((phoneDraw >> 16) % 100);
    if (phoneShare < 2) {
        row[C::Sitytel] = {};
    } else {
        // Three in a hundred share the telephone of the colleague listed before them.
        w.phone(phoneShare < 5 && number > 0 ? number - 1 : number, city, b[C::Sitytel]);
        row[C::Sitytel] = b[C::Sitytel].view();
    }

    const quint64 internalDraw = draw(number, InternalDraw);
    if (internalDraw % 100 < 5) {
        row[C::Intel] = {};
    } else {
        b[C::Intel].clear();
        b[C::Intel].appendNumber(qint64(2000 + (internalDraw >> 8) % 6000));
        row[C::Intel] = b[C::Intel].view();
    }

    const quint64 roomDraw = draw(number, RoomDraw);
    if (roomDraw % 100 < 8) {
        row[C::Korkab] = {};
    } else {
        Buffer &room = b[C::Korkab];
        room.clear();
        if ((roomDraw >> 8) % 100 < 15) {
            room.append(QByteArrayView("корп. "));
            room.appendNumber(qint64(1 + (roomDraw >> 16) % 4));
            room.append(QByteArrayView(", "));
        }
        room.append(QByteArrayView("каб. "));
        // A digit from 1 to 9, then two from 01 to 40: 3 and 7 make 307.
        room.appendNumber(qint64(1 + (roomDraw >> 24) % 9));
        room.appendNumber(qint64(1 + (roomDraw >> 32) % 40), 2);
        row[C::Korkab] = room.view();
    }
    return row;
}

void DemoDirectory::write(const DirectoryLocation &directory, qint64 count,
                          const Progress &progress)
{
    if (count < 0)
        throw DataError(QStringLiteral("Число строк не может быть отрицательным: %1").arg(count));
    DemoDirectory demo;
    DirectoryTarget writer(directory, DirectoryTarget::Mode::New);
    constexpr qint64 ProgressStep = 16384;
    for (qint64 i = 0; i < count; ++i) {
        // add has to take what it needs from the row before the next row() call overwrites it.
        writer.add(demo.row(i));
        if (progress && (i + 1) % ProgressStep == 0)
            progress(i + 1, count);
    }
    // An exception in the loop leaves without reaching the commit; a count of 0 comes straight
    // here and commits with no rows added.
    writer.commit();
    if (progress)
        progress(count, count);
}
