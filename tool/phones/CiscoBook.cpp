/*
 * Splits the directory's groups into menu pages and each group's entries into directory pages,
 * building every page in memory and passing it to PhoneFolder under its own name. Files refer to
 * each other only by URL, so links and file names both come from pageFile and departmentStem and
 * must keep doing so. A group's number is its position in groups(), which both loops of write()
 * therefore walk in the same order.
 */
#include "phones/CiscoBook.h"

#include "phones/PhoneDirectory.h"
#include "phones/PhoneFolder.h"
#include "phones/PhoneText.h"

#include <algorithm>

namespace {

const char *const Declaration = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n";
// Titles and entry names are cut to this length, but prompts are written as they are, so their
// wording has to be short enough by itself.
constexpr int MaxText = 32;
constexpr int MaxMenuName = 64;

// Only the text goes through appendXml; the element name is written raw and must already be valid
// XML.
void appendElement(QByteArray &out, const char *name, const QString &text)
{
    out += '<';
    out += name;
    out += '>';
    PhoneText::appendXml(out, text);
    out += "</";
    out += name;
    out += '>';
}

void appendSoftKey(QByteArray &out, const QString &name, const QString &url, int position)
{
    out += "<SoftKeyItem>";
    appendElement(out, "Name", name);
    appendElement(out, "URL", url);
    out += "<Position>" + QByteArray::number(position) + "</Position></SoftKeyItem>\n";
}

// The first page carries no number, so links to a book need only its stem: "index.xml", then
// "index-2.xml".
QString pageFile(const QString &stem, int page)
{
    return page == 1 ? stem + QStringLiteral(".xml")
                     : QStringLiteral("%1-%2.xml").arg(stem).arg(page);
}

// Turns a zero-based index into a number from 1: index 0 gives "dept-0001". Four digits are a
// minimum, so index 9999 gives "dept-10000".
QString departmentStem(size_t index)
{
    return QStringLiteral("dept-%1").arg(index + 1, 4, 10, QLatin1Char('0'));
}

// Rounds up: with 100 per page, 100 items take one page and 101 take two. No items still give one
// page, so index.xml is written even for an empty directory.
int pagesOf(size_t items, int perPage)
{
    return std::max(1, int((items + size_t(perPage) - 1) / size_t(perPage)));
}

QString pagePrompt(int page, int pages, const QString &single)
{
    return pages == 1 ? single : QStringLiteral("Стр. %1 из %2").arg(page).arg(pages);
}

} // namespace

namespace CiscoBook {

// The last department has the longest number, so 12 departments give "dept-0012-1000000000.xml".
// Raising the count to at least 1 keeps the subtraction from wrapping around in size_t when there
// are none.
QString longestFileName(int departments)
{
    // The department pages' names are longest; their page numbers have at most as many digits
    // as the subscribers' count, which is below 10^10.
    return pageFile(departmentStem(size_t(std::max(departments, 1)) - 1), 1000000000);
}

void write(const PhoneDirectory &directory, PhoneFolder &folder, const QString &baseUrl)
{
    const std::vector<PhoneGroup> &groups = directory.groups();
    const QString title = QStringLiteral("Телефонный справочник");

    const int menuPages = pagesOf(groups.size(), ItemsPerMenu);
    for (int page = 1; page <= menuPages; ++page) {
        QByteArray menu = Declaration;
        menu += "<CiscoIPPhoneMenu>\n";
        appendElement(menu, "Title", title);
        appendElement(menu, "Prompt", pagePrompt(page, menuPages, QStringLiteral("Выберите отдел")));
        menu += '\n';
        // The range is half-open and cut at the end of the list: of 250 groups, page 3 takes
        // indexes 200 to 249.
        const size_t first = size_t(page - 1) * ItemsPerMenu;
        const size_t end = std::min(groups.size(), first + ItemsPerMenu);
        for (size_t g = first; g < end; ++g) {
            menu += "<MenuItem>";
            appendElement(menu, "Name", PhoneText::fitted(groups[g].name, MaxMenuName));
            appendElement(menu, "URL", baseUrl + pageFile(departmentStem(g), 1));
            menu += "</MenuItem>\n";
        }
        // Soft keys given replace the phone's own, so Select and Exit are given too.
        appendSoftKey(menu, QStringLiteral("Выбрать"), QStringLiteral("SoftKey:Select"), 1);
        // The last page has nothing to link to and leaves position 2 empty; the exit key keeps
        // position 3 on every menu page.
        if (page < menuPages)
            appendSoftKey(menu, QStringLiteral("Далее"),
                          baseUrl + pageFile(QStringLiteral("index"), page + 1), 2);
        appendSoftKey(menu, QStringLiteral("Выход"), QStringLiteral("SoftKey:Exit"), 3);
        menu += "</CiscoIPPhoneMenu>\n";
        folder.write(pageFile(QStringLiteral("index"), page), menu);
    }

    for (size_t g = 0; g < groups.size(); ++g) {
        const PhoneGroup &group = groups[g];
        const QString stem = departmentStem(g);
        const QString groupTitle = PhoneText::fitted(group.name, MaxText);
        const int pages = pagesOf(group.entries.size(), EntriesPerPage);
        for (int page = 1; page <= pages; ++page) {
            QByteArray book = Declaration;
            book += "<CiscoIPPhoneDirectory>\n";
            appendElement(book, "Title", groupTitle);
            appendElement(book, "Prompt",
                          pagePrompt(page, pages, QStringLiteral("Выберите абонента")));
            book += '\n';
            const size_t first = size_t(page - 1) * EntriesPerPage;
            const size_t end = std::min(group.entries.size(), first + EntriesPerPage);
            for (size_t e = first; e < end; ++e) {
                const PhoneEntry &entry = group.entries[e];
                book += "<DirectoryEntry>";
                appendElement(book, "Name", PhoneText::fitted(entry.name, MaxText));
                // first() requires at least one number in the entry, and the order of numbers
                // decides which one is dialled.
                appendElement(book, "Telephone", entry.numbers.first());
                book += "</DirectoryEntry>\n";
            }
            appendSoftKey(book, QStringLiteral("Набрать"), QStringLiteral("SoftKey:Dial"), 1);
            appendSoftKey(book, QStringLiteral("Изменить"), QStringLiteral("SoftKey:EditDial"), 2);
            if (page < pages)
                appendSoftKey(book, QStringLiteral("Далее"), baseUrl + pageFile(stem, page + 1),
                              3);
            appendSoftKey(book, QStringLiteral("Выход"), QStringLiteral("SoftKey:Exit"), 4);
            book += "</CiscoIPPhoneDirectory>\n";
            folder.write(pageFile(stem, page), book);
        }
    }
}

} // namespace CiscoBook
