#include "phonebook/PhoneBook.h"

#include "common/NewFile.h"
#include "common/SourceDirectory.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "directory/StorageFactory.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowBlock.h"
#include "storage/StorageBulkLoad.h"
#include "storage/StorageSession.h"

#include <QCollator>
#include <QDate>
#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QHash>
#include <QLocale>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>
#include <QStringList>
#include <QTextLayout>

#include <algorithm>
#include <array>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace {

using C = SubscriberRecord::Column;

// Dots per inch of the page's coordinates; fine enough that text is placed as the font says.
constexpr int Resolution = 600;

qreal mm(qreal millimetres)
{
    return millimetres * Resolution / 25.4;
}

// The columns of the book, left to right, with their share of the page's width.
struct BookColumn
{
    C column;
    qreal share;
};
constexpr std::array<BookColumn, 6> BookColumns{{
    {C::Fio, 0.22},
    {C::Posada, 0.18},
    {C::Sitytel, 0.14},
    {C::Intel, 0.06},
    {C::Korkab, 0.15},
    {C::Email, 0.25},
}};

// Text as one line of a cell shows it: line breaks kept as breaks, tabs as spaces, and other
// control characters, which no face draws, left out.
QString printable(const QString &value)
{
    QString text;
    text.reserve(value.size());
    for (qsizetype i = 0; i < value.size(); ++i) {
        const QChar c = value[i];
        if (c == QLatin1Char('\r')) {
            if (i + 1 < value.size() && value[i + 1] == QLatin1Char('\n'))
                continue;
            text += QChar::LineSeparator;
        } else if (c == QLatin1Char('\n')) {
            text += QChar::LineSeparator;
        } else if (c == QLatin1Char('\t')) {
            text += QLatin1Char(' ');
        } else if (c.category() != QChar::Other_Control) {
            text += c;
        }
    }
    return text;
}

// Rows of one city and department: runs of their positions in the table, kept as runs so that
// a table whose rows were entered department by department costs little.
struct Group
{
    QString city; // trimmed; empty for rows without a city
    QString department;
    std::vector<std::pair<int, int>> runs; // [first, end)
};

struct Fonts
{
    QFont text;
    QFont header;
    QFont city;
    QFont department;
    QFont title;
    QFont footer;
};

// Loads the embedded face from the folder Debian installs it in (fonts-dejavu-core).
QString loadFace()
{
    static QString family;
    if (!family.isEmpty())
        return family;
    const QDir folder(QStringLiteral(KELVO_BOOK_FONT_DIR));
    for (const char *file : {"DejaVuSans.ttf", "DejaVuSans-Bold.ttf"}) {
        const QString path = folder.filePath(QString::fromLatin1(file));
        const int id = QFontDatabase::addApplicationFont(path);
        if (id < 0)
            throw DataError(QStringLiteral("Не удалось загрузить шрифт «%1» (его ставит пакет "
                                           "fonts-dejavu-core)")
                                .arg(path));
        if (family.isEmpty())
            family = QFontDatabase::applicationFontFamilies(id).value(0);
    }
    return family;
}

Fonts makeFonts()
{
    const QString family = loadFace();
    const auto font = [&family](qreal points, bool bold) {
        QFont f(family);
        f.setPointSizeF(points);
        f.setBold(bold);
        return f;
    };
    return {font(7.5, false), font(7, true),  font(11, true),
            font(9, true),    font(13, true), font(7, false)};
}

// Lays out the book's pages; draws them too when given a painter. Both runs take the same
// decisions, so the first one, which only measures, tells the number of pages for the second.
class BookPages final
{
public:
    BookPages(QPdfWriter &writer, const Fonts &fonts, const RowBlock &rows, QString title,
              QString date)
        : m_writer(writer), m_fonts(fonts), m_rows(rows), m_title(std::move(title)),
          m_date(std::move(date)), m_text(fonts.text, &writer),
          m_headerMetrics(fonts.header, &writer)
    {
        const QRectF page = writer.pageLayout().paintRectPixels(Resolution);
        m_width = page.width();
        m_bottom = page.height() - mm(8);
        // Room for a row below the title, the column titles and two headings.
        m_maxLines = std::max(1, int((m_bottom - mm(45)) / m_text.lineSpacing()));
        qreal x = 0;
        for (const BookColumn &column : BookColumns) {
            m_left.push_back(x);
            m_columnWidth.push_back(m_width * column.share);
            x += m_width * column.share;
        }
        m_collator.setNumericMode(true);
        Texts titles;
        for (size_t c = 0; c < BookColumns.size(); ++c)
            titles[c] = SubscriberRecord::title(BookColumns[c].column);
        m_header = layoutRow(titles, m_fonts.header, m_headerMetrics);
    }

    // Lays out every group, and draws it when given a painter; rowDone is told of each row.
    void run(const std::vector<Group> &groups, QPainter *painter, int pageCount,
             const std::function<void()> &rowDone)
    {
        m_painter = painter;
        m_pageCount = pageCount;
        m_page = 0;
        startPage();
        if (groups.empty())
            line(m_fonts.department, QStringLiteral("Справочник пуст."), 0);
        for (size_t g = 0; g < groups.size(); ++g) {
            const Group &group = groups[g];
            const bool newCity = g == 0 || groups[g - 1].city != group.city;
            const std::vector<int> order = sortedRows(group);
            Row first = readRow(order.front());
            const qreal headings =
                (newCity ? headingHeight(m_fonts.city) : 0) + headingHeight(m_fonts.department);
            if (m_y + headings + first.height > m_bottom && !m_pageEmpty) {
                newPage();
                if (!newCity)
                    heading(m_fonts.city, cityName(group), true);
            }
            if (newCity)
                heading(m_fonts.city, cityName(group), false);
            heading(m_fonts.department, departmentName(group), false);
            for (size_t i = 0; i < order.size(); ++i) {
                Row row = i == 0 ? std::move(first) : readRow(order[i]);
                if (m_y + row.height > m_bottom && !m_pageEmpty) {
                    newPage();
                    heading(m_fonts.city, cityName(group), true);
                    heading(m_fonts.department, departmentName(group), true);
                }
                drawRow(row);
                rowDone();
            }
        }
        finishPage();
        m_painter = nullptr;
    }

    int pages() const { return m_page; }

private:
    struct Cell
    {
        QStringList lines; // each as wide as the column at most
    };
    struct Row
    {
        std::array<Cell, BookColumns.size()> cells;
        qreal height = 0;
    };
    using Texts = std::array<QString, BookColumns.size()>;

    static QString cityName(const Group &group)
    {
        return group.city.isEmpty() ? QStringLiteral("Город не указан") : group.city;
    }
    static QString departmentName(const Group &group)
    {
        return group.department.isEmpty() ? QStringLiteral("Отдел не указан") : group.department;
    }

    qreal padding() const { return mm(0.6); }

    // The group's positions in the result, by full name; equal names keep the table's order.
    std::vector<int> sortedRows(const Group &group)
    {
        std::vector<std::pair<QString, int>> names;
        for (const auto &[first, end] : group.runs) {
            for (int r = first; r < end; ++r)
                names.emplace_back(m_rows.text(r, C::Fio).trimmed(), r);
        }
        std::stable_sort(names.begin(), names.end(), [this](const auto &a, const auto &b) {
            return m_collator.compare(a.first, b.first) < 0;
        });
        std::vector<int> order;
        order.reserve(names.size());
        for (const auto &name : names)
            order.push_back(name.second);
        return order;
    }

    Row readRow(int position)
    {
        Texts texts;
        for (size_t c = 0; c < BookColumns.size(); ++c)
            texts[c] = m_rows.text(position, BookColumns[c].column);
        return layoutRow(texts, m_fonts.text, m_text);
    }

    Row layoutRow(const Texts &texts, const QFont &font, const QFontMetricsF &metrics) const
    {
        Row row;
        qsizetype lines = 1;
        for (size_t c = 0; c < BookColumns.size(); ++c) {
            const QString text = printable(texts[c]);
            const qreal width = m_columnWidth[c] - 2 * padding();
            Cell &cell = row.cells[c];
            // Most values fit on one line; only the others pay for a full layout.
            if (!text.contains(QChar::LineSeparator) && metrics.horizontalAdvance(text) <= width) {
                if (!text.isEmpty())
                    cell.lines.append(text);
                continue;
            }
            cell.lines = wrapped(text, font, metrics, width);
            lines = std::max(lines, cell.lines.size());
        }
        row.height = qreal(lines) * metrics.lineSpacing() + 2 * padding();
        return row;
    }

    // The text in lines no wider than width: broken between words where it can be, anywhere
    // where it must. A value too long for a page (none the program stores, but a file may hold
    // one) is cut at the foot of the page, its last line ending in an ellipsis.
    QStringList wrapped(const QString &text, const QFont &font, const QFontMetricsF &metrics,
                        qreal width) const
    {
        QTextLayout layout(text, font, &m_writer);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        layout.setTextOption(option);
        layout.beginLayout();
        QStringList lines;
        qsizetype end = 0;
        for (QTextLine line = layout.createLine(); line.isValid() && lines.size() < m_maxLines;
             line = layout.createLine()) {
            line.setLineWidth(width);
            lines.append(text.mid(line.textStart(), line.textLength()));
            end = line.textStart() + line.textLength();
        }
        layout.endLayout();
        for (QString &line : lines) {
            // The space or line break a line ends at is not drawn.
            while (!line.isEmpty() &&
                   (line.back() == QChar::LineSeparator || line.back().isSpace()))
                line.chop(1);
            // Drawn line by line, each within its cell: a line the layout let run wider (a
            // glyph wider than the column) is elided rather than drawn over the next column.
            if (metrics.horizontalAdvance(line) > width)
                line = metrics.elidedText(line, Qt::ElideRight, width);
        }
        if (end < text.size() && !lines.isEmpty())
            lines.last() = metrics.elidedText(lines.last() + QChar(0x2026), Qt::ElideRight, width);
        return lines;
    }

    void drawCells(const Row &row, const QFont &font, const QFontMetricsF &metrics)
    {
        m_painter->setFont(font);
        for (size_t c = 0; c < BookColumns.size(); ++c) {
            const QStringList &lines = row.cells[c].lines;
            for (qsizetype i = 0; i < lines.size(); ++i) {
                const qreal baseline =
                    m_y + padding() + qreal(i) * metrics.lineSpacing() + metrics.ascent();
                m_painter->drawText(QPointF(m_left[c] + padding(), baseline), lines[i]);
            }
        }
    }

    void drawRow(const Row &row)
    {
        if (m_painter) {
            m_painter->setPen(Qt::black);
            drawCells(row, m_fonts.text, m_text);
            m_painter->setPen(QPen(QColor(0xc8, 0xc8, 0xc8), mm(0.1)));
            m_painter->drawLine(QPointF(0, m_y + row.height), QPointF(m_width, m_y + row.height));
        }
        m_y += row.height;
        m_pageEmpty = false;
    }

    qreal headingHeight(const QFont &font) const
    {
        return QFontMetricsF(font, &m_writer).lineSpacing() + mm(1.8);
    }

    void heading(const QFont &font, const QString &text, bool continued)
    {
        const qreal space = mm(1.8);
        line(font, continued ? text + QStringLiteral(" (продолжение)") : text, space);
    }

    // One line of text in the font, after some space, elided when too long for the page.
    void line(const QFont &font, const QString &text, qreal spaceBefore)
    {
        const QFontMetricsF metrics(font, &m_writer);
        m_y += spaceBefore;
        if (m_painter) {
            m_painter->setFont(font);
            m_painter->setPen(Qt::black);
            m_painter->drawText(
                QPointF(0, m_y + metrics.ascent()),
                metrics.elidedText(printable(text).replace(QChar::LineSeparator, QLatin1Char(' ')),
                                   Qt::ElideRight, m_width));
        }
        m_y += metrics.lineSpacing();
    }

    void startPage()
    {
        ++m_page;
        m_y = 0;
        if (m_page == 1) {
            const QFontMetricsF metrics(m_fonts.title, &m_writer);
            if (m_painter) {
                m_painter->setFont(m_fonts.title);
                m_painter->setPen(Qt::black);
                const qreal dateWidth = metrics.horizontalAdvance(m_date);
                m_painter->drawText(
                    QPointF(0, metrics.ascent()),
                    metrics.elidedText(m_title, Qt::ElideMiddle, m_width - dateWidth - mm(5)));
                m_painter->drawText(QPointF(m_width - dateWidth, metrics.ascent()), m_date);
            }
            m_y += metrics.lineSpacing() + mm(3);
        }
        // The column titles on every page, so that a page read alone still explains itself.
        if (m_painter) {
            m_painter->setPen(QColor(0x40, 0x40, 0x40));
            drawCells(m_header, m_fonts.header, m_headerMetrics);
            m_painter->setPen(QPen(Qt::black, mm(0.2)));
            m_painter->drawLine(QPointF(0, m_y + m_header.height),
                                QPointF(m_width, m_y + m_header.height));
        }
        m_y += m_header.height;
        m_pageEmpty = true;
    }

    void finishPage()
    {
        if (!m_painter)
            return;
        const QFontMetricsF metrics(m_fonts.footer, &m_writer);
        const qreal baseline = m_bottom + mm(8) - metrics.descent();
        m_painter->setFont(m_fonts.footer);
        m_painter->setPen(QColor(0x40, 0x40, 0x40));
        const QString number = QStringLiteral("стр. %1 из %2").arg(m_page).arg(m_pageCount);
        m_painter->drawText(QPointF(m_width - metrics.horizontalAdvance(number), baseline), number);
        m_painter->drawText(QPointF(0, baseline),
                            metrics.elidedText(m_title + QStringLiteral(", ") + m_date,
                                               Qt::ElideMiddle, m_width / 2));
    }

    void newPage()
    {
        finishPage();
        if (m_painter && !m_writer.newPage())
            throw DataError(QStringLiteral("Не удалось начать новую страницу"));
        startPage();
    }

    QPdfWriter &m_writer;
    const Fonts &m_fonts;
    const RowBlock &m_rows;
    QString m_title;
    QString m_date;
    QFontMetricsF m_text;
    QFontMetricsF m_headerMetrics;
    Row m_header;
    QCollator m_collator{QLocale(QLocale::Russian, QLocale::Russia)};
    std::vector<qreal> m_left;
    std::vector<qreal> m_columnWidth;
    qreal m_width = 0;
    qreal m_bottom = 0;
    int m_maxLines = 1;
    QPainter *m_painter = nullptr;
    int m_pageCount = 0;
    int m_page = 0;
    qreal m_y = 0;
    bool m_pageEmpty = true;
};

// The groups of the result in book order: cities alphabetically, departments alphabetically
// within their city, rows without a city or department after the others.
std::vector<Group> findGroups(const RowBlock &rows, const std::function<void()> &rowDone)
{
    std::vector<Group> groups;
    QHash<std::pair<QString, QString>, size_t> byName;
    const int count = rows.rowCount();
    for (int r = 0; r < count; ++r) {
        // Values that differ only in spaces around them belong together.
        std::pair<QString, QString> key(rows.text(r, C::Sity).trimmed(),
                                        rows.text(r, C::Viddil).trimmed());
        auto found = byName.constFind(key);
        if (found == byName.constEnd()) {
            found = byName.insert(key, groups.size());
            groups.push_back(Group{key.first, key.second, {}});
        }
        auto &runs = groups[*found].runs;
        if (!runs.empty() && runs.back().second == r)
            ++runs.back().second;
        else
            runs.emplace_back(r, r + 1);
        rowDone();
    }
    QCollator collator{QLocale(QLocale::Russian, QLocale::Russia)};
    collator.setNumericMode(true);
    const auto before = [&collator](const QString &a, const QString &b) -> int {
        if (a.isEmpty() != b.isEmpty())
            return a.isEmpty() ? 1 : -1;
        return collator.compare(a, b);
    };
    std::sort(groups.begin(), groups.end(), [&before](const Group &a, const Group &b) {
        if (const int city = before(a.city, b.city); city != 0)
            return city < 0;
        if (const int department = before(a.department, b.department); department != 0)
            return department < 0;
        // Texts the collator finds equal ("Отдел" and "отдел") stay apart in a fixed order.
        return std::pair(a.city, a.department) < std::pair(b.city, b.department);
    });
    return groups;
}

} // namespace

QString PhoneBook::title(const DirectoryLocation &directory)
{
    return QStringLiteral("Телефонный справочник «%1»")
        .arg(directory.isServer() ? directory.shortName() : QFileInfo(directory.text()).fileName());
}

PhoneBook::Result PhoneBook::write(const DirectoryLocation &directory, const QString &pdfFile,
                                   const Progress &progress)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        throw DataError(QStringLiteral("Для вёрстки книги программе нужен QGuiApplication"));
    SourceDirectory::check(directory);
    NewFile::refuseExisting(pdfFile);
    const Fonts fonts = makeFonts();

    // The engine's texts name neither the directory nor what was being done.
    const QString &name = directory.shortName();
    const auto reading = [&name](const auto &work) {
        try {
            return work();
        } catch (const DataError &error) {
            throw error.reworded(QStringLiteral("Не удалось прочитать справочник «%1»: %2")
                                     .arg(name, error.message()));
        }
    };
    // Every row once, in one state of the directory, and kept for the three passes below: a
    // change by another program meanwhile never mixes into the book.
    RowBlock rows(SubscriberRecord::ColumnCount);
    reading([&] {
        const std::unique_ptr<DirectoryStorage> storage = StorageFactory::create(directory);
        storage->session().open(StorageSession::Access::ReadOnly);
        constexpr int PageRows = 16384;
        storage->bulkLoad().readFound({}, PageRows, {}, [&rows](const RowBlock &page) {
            QByteArrayView values[SubscriberRecord::ColumnCount];
            for (int r = 0; r < page.rowCount(); ++r) {
                for (int c = 0; c < SubscriberRecord::ColumnCount; ++c)
                    values[c] = page.value(r, c);
                rows.appendRow(values);
            }
        });
        storage->session().close();
    });
    const qint64 count = rows.rowCount();
    // Three passes over the rows: grouping, measuring the pages, drawing them.
    const qint64 total = 3 * count;
    qint64 done = 0;
    const auto rowDone = [&done, total, &progress] {
        ++done;
        if (progress && done % 1024 == 0)
            progress(done, total);
    };

    const std::vector<Group> groups = reading([&] { return findGroups(rows, rowDone); });

    NewFile file(pdfFile);
    file.open();
    QPdfWriter writer(file.device());
    writer.setResolution(Resolution);
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait,
                                     QMarginsF(15, 12, 15, 10), QPageLayout::Millimeter));
    const QString title = PhoneBook::title(directory);
    const QString date =
        QLocale(QLocale::Russian).toString(QDate::currentDate(), QStringLiteral("dd.MM.yyyy"));
    writer.setTitle(QStringLiteral("%1, %2").arg(title, date));
    writer.setCreator(QStringLiteral("kelvo-data"));

    BookPages pages(writer, fonts, rows, title, date);
    reading([&] { pages.run(groups, nullptr, 0, rowDone); });
    const int pageCount = pages.pages();
    {
        // The PDF writer says only that it failed; a refused write says why.
        QPainter painter;
        if (!painter.begin(&writer)) {
            file.checkWrites();
            throw DataError(QStringLiteral("Не удалось начать файл «%1»").arg(pdfFile));
        }
        reading([&] {
            try {
                pages.run(groups, &painter, pageCount, rowDone);
            } catch (const DataError &) {
                file.checkWrites(); // a page that could not be started: the disk, not the source
                throw;
            }
        });
        if (!painter.end()) {
            file.checkWrites();
            throw DataError(QStringLiteral("Не удалось закончить файл «%1»").arg(pdfFile));
        }
    }
    if (pages.pages() != pageCount)
        throw DataError(QStringLiteral("Справочник изменился, пока строилась книга; "
                                       "повторите команду"));
    file.commit();
    if (progress)
        progress(total, total);
    return {count, pageCount};
}
