/*
 * Builds a phone book of XML files from a directory's groups: one file per group, a menu linking
 * to those files, and one file holding the entries of all groups. A single pass over the groups
 * fills the menu and the flat book in memory while each group's own book is written out. The menu
 * and the flat book go to the folder last, because they are complete only after the loop.
 */
#include "phones/YealinkBook.h"

#include "phones/PhoneDirectory.h"
#include "phones/PhoneFolder.h"
#include "phones/PhoneText.h"

namespace {

const char *const Declaration = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";

void appendEntry(QByteArray &out, const PhoneEntry &entry)
{
    out += "<DirectoryEntry><Name>";
    PhoneText::appendXml(out, entry.name);
    out += "</Name>";
    for (const QString &number : entry.numbers) {
        out += "<Telephone>";
        PhoneText::appendXml(out, number);
        out += "</Telephone>";
    }
    out += "</DirectoryEntry>\n";
}

QString departmentFile(size_t index)
{
    // Numbers start at 1 and are padded to at least four digits: index 0 gives "dept-0001.xml",
    // index 41 "dept-0042.xml".
    return QStringLiteral("dept-%1.xml").arg(index + 1, 4, 10, QLatin1Char('0'));
}

} // namespace

namespace YealinkBook {

void write(const PhoneDirectory &directory, PhoneFolder &folder, const QString &baseUrl)
{
    const std::vector<PhoneGroup> &groups = directory.groups();
    QByteArray menu = Declaration;
    menu += "<YealinkIPPhoneMenu>\n";
    QByteArray all = Declaration;
    all += "<YealinkIPPhoneDirectory>\n";
    for (size_t g = 0; g < groups.size(); ++g) {
        const PhoneGroup &group = groups[g];
        menu += "<MenuItem><Name>";
        PhoneText::appendXml(menu, group.name);
        menu += "</Name><URL>";
        // The same departmentFile(g) names the file below, which keeps link and file matched.
        PhoneText::appendXml(menu, baseUrl + departmentFile(g));
        menu += "</URL></MenuItem>\n";

        QByteArray book = Declaration;
        book += "<YealinkIPPhoneDirectory>\n";
        for (const PhoneEntry &entry : group.entries) {
            appendEntry(book, entry);
            appendEntry(all, entry);
        }
        book += "</YealinkIPPhoneDirectory>\n";
        folder.write(departmentFile(g), book);
    }
    menu += "</YealinkIPPhoneMenu>\n";
    all += "</YealinkIPPhoneDirectory>\n";
    folder.write(QStringLiteral("index.xml"), menu);
    folder.write(QStringLiteral("all.xml"), all);
}

} // namespace YealinkBook
