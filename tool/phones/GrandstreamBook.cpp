/*
 * Builds the whole directory as one XML document in memory and writes it with a single call as
 * "phonebook.xml". The groups are walked twice, first to declare them with their ids, then to
 * write their contacts, which refer to those ids.
 */
#include "phones/GrandstreamBook.h"

#include "phones/PhoneDirectory.h"
#include "phones/PhoneFolder.h"
#include "phones/PhoneText.h"

#include <QString>

namespace GrandstreamBook {

void write(const PhoneDirectory &directory, PhoneFolder &folder)
{
    const std::vector<PhoneGroup> &groups = directory.groups();
    QByteArray book = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<AddressBook>\n"
                      "<version>1</version>\n";
    for (size_t g = 0; g < groups.size(); ++g) {
        book += "<pbgroup><id>" + QByteArray::number(qulonglong(g + 1)) + "</id><name>";
        PhoneText::appendXml(book, groups[g].name);
        book += "</name></pbgroup>\n";
    }
    for (size_t g = 0; g < groups.size(); ++g) {
        // Must be the same g + 1 as in the first loop, or contacts would land in another group.
        const QByteArray id = QByteArray::number(qulonglong(g + 1));
        for (const PhoneEntry &entry : groups[g].entries) {
            book += "<Contact>";
            if (!entry.lastName.isEmpty()) {
                book += "<LastName>";
                PhoneText::appendXml(book, entry.lastName);
                book += "</LastName>";
            }
            // Without a last name the full name goes into FirstName, so the contact is not left
            // nameless; with a last name but no given names, FirstName is omitted.
            if (entry.lastName.isEmpty() || !entry.givenNames.isEmpty()) {
                book += "<FirstName>";
                PhoneText::appendXml(book, entry.lastName.isEmpty() ? entry.name
                                                                    : entry.givenNames);
                book += "</FirstName>";
            }
            book += "<Primary>0</Primary>";
            // Every number of the entry is kept, each in its own Phone element, unlike the Cisco
            // pages, which take just the first.
            for (const QString &number : entry.numbers) {
                book += "<Phone type=\"Work\"><phonenumber>";
                PhoneText::appendXml(book, number);
                book += "</phonenumber><accountindex>0</accountindex></Phone>";
            }
            book += "<Group>" + id + "</Group></Contact>\n";
        }
    }
    book += "</AddressBook>\n";
    folder.write(QStringLiteral("phonebook.xml"), book);
}

} // namespace GrandstreamBook
