#pragma once

#include "common/Progress.h"
#include "core/SearchStatement.h"

#include <QString>
#include <QStringList>

class DirectoryLocation;

// The remote phone books that IP desk phones fetch over HTTP(S), written as a folder that a
// web server serves (see YealinkBook, GrandstreamBook and CiscoBook for each family's files)
// and that replaces the previous one at once (PhoneFolder). Nothing is written when reading
// the directory or writing a file fails.
class RemotePhoneBooks final
{
public:
    enum class Format
    {
        Yealink,
        Grandstream,
        Cisco
    };

    struct Result
    {
        qint64 rows = 0;
        qint64 subscribers = 0;
        qint64 withoutNumber = 0;
        qint64 droppedNumbers = 0;
        int departments = 0;
        int files = 0;
        QStringList warnings; // limits of the phones that the books exceed
    };

    // The formats' names as the command takes them, in Format's order.
    static QStringList formatNames();
    // Whether the format's files link to each other, and so need the URL they are served at.
    static bool needsUrl(Format format);
    // The URL's fault as a sentence, or an empty text when the folder may be served there.
    static QString checkUrl(Format format, const QString &baseUrl);

    // baseUrl ends in "/" where the format needs one. Throws DataError.
    static Result write(Format format, const DirectoryLocation &directory, const QString &folder,
                        const SearchCriteria &criteria, const QString &baseUrl,
                        const Progress &progress = {});
};
