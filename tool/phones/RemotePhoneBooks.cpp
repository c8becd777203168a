/*
 * Carries one run from the directory to the finished folder: write() prepares the new folder,
 * reads the subscribers, hands both to the writer of the chosen format and commits. The formats'
 * names, their need of an address and the check of that address are kept here as well. write()
 * does not check the address itself, so checkUrl() has to come first.
 */
#include "phones/RemotePhoneBooks.h"

#include "phones/CiscoBook.h"
#include "phones/GrandstreamBook.h"
#include "phones/PhoneDirectory.h"
#include "phones/PhoneFolder.h"
#include "phones/YealinkBook.h"

#include <QUrl>

// The order must be that of Format, since names are looked up by int(format). A name also goes
// into the folder's mark file: after renaming one, folders written under the old name would be
// refused as another format's.
QStringList RemotePhoneBooks::formatNames()
{
    return {QStringLiteral("yealink"), QStringLiteral("grandstream"), QStringLiteral("cisco")};
}

bool RemotePhoneBooks::needsUrl(Format format)
{
    return format != Format::Grandstream;
}

// Returns the fault as text for the user, or an empty string when the address will do.
QString RemotePhoneBooks::checkUrl(Format format, const QString &baseUrl)
{
    if (!needsUrl(format))
        return {};
    if (baseUrl.isEmpty())
        return QStringLiteral("файлы формата %1 ссылаются друг на друга: укажите в --url адрес, "
                              "по которому веб-сервер отдаёт папку")
            .arg(formatNames().at(int(format)));
    // Strict mode refuses malformed addresses instead of mending them. A query or fragment is
    // refused because file names are appended to the end of the address.
    const QUrl url(baseUrl, QUrl::StrictMode);
    if (!url.isValid() || (url.scheme() != QLatin1String("http") &&
                           url.scheme() != QLatin1String("https")) ||
        url.host().isEmpty() || url.hasQuery() || url.hasFragment())
        return QStringLiteral("адрес «%1» — не адрес http:// или https:// папки").arg(baseUrl);
    // The 1 is for the slash that write() may add; it is counted even when the address already
    // ends in one.
    if (format == Format::Cisco &&
        baseUrl.size() + 1 + CiscoBook::longestFileName(9999).size() > CiscoBook::MaxUrlLength)
        return QStringLiteral("адрес «%1» слишком длинный: телефоны Cisco берут адреса не "
                              "длиннее %2 символов")
            .arg(baseUrl)
            .arg(CiscoBook::MaxUrlLength);
    return {};
}

RemotePhoneBooks::Result RemotePhoneBooks::write(Format format,
                                                 const DirectoryLocation &directory,
                                                 const QString &folder,
                                                 const SearchCriteria &criteria,
                                                 const QString &baseUrl, const Progress &progress)
{
    QString base = baseUrl;
    // "…/books" and "…/books/" thus give the same links.
    if (needsUrl(format) && !base.endsWith(QLatin1Char('/')))
        base += QLatin1Char('/');
    const QString name = formatNames().at(int(format));
    // The folder is checked before the directory is read, so that a wrong one costs nothing.
    PhoneFolder files(folder, name);
    // If this or a writer throws, the destructor of files removes the new folder and the old one
    // stays as it was.
    const PhoneDirectory phones = PhoneDirectory::read(directory, criteria, progress);
    switch (format) {
    case Format::Yealink:
        YealinkBook::write(phones, files, base);
        break;
    case Format::Grandstream:
        GrandstreamBook::write(phones, files);
        break;
    case Format::Cisco:
        CiscoBook::write(phones, files, base);
        break;
    }
    files.commit();

    Result result;
    const PhoneDirectory::Counts &counts = phones.counts();
    result.rows = counts.rows;
    result.subscribers = counts.entries;
    result.withoutNumber = counts.withoutNumber;
    result.droppedNumbers = counts.droppedNumbers;
    // Counts groups, so a department found in two cities counts as two.
    result.departments = int(phones.groups().size());
    result.files = files.files();
    // Exactly ContactLimit contacts give no warning; one more does, though all of them have been
    // written.
    if (format == Format::Grandstream && counts.entries > GrandstreamBook::ContactLimit)
        result.warnings << QStringLiteral("Телефоны Grandstream GXP хранят не больше %1 "
                                          "контактов, а в книге их %2: выберите часть "
                                          "справочника с --search.")
                               .arg(GrandstreamBook::ContactLimit)
                               .arg(counts.entries);
    return result;
}
