#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

// A WebDAV multistatus answer (RFC 4918 13) to a PROPFIND or a CardDAV REPORT, read for what
// the publishing asks: each resource's href, ETag and card, and whether it is an address book.
// Properties the server could not give (a propstat whose status is not 200) are left empty.
class MultiStatus final
{
public:
    struct Resource
    {
        QString href; // as the server wrote it, percent-encoded
        QByteArray etag;
        QByteArray card;
        bool addressBook = false; // its resourcetype holds CARDDAV:addressbook
    };

    // Throws DataError when the text is no multistatus.
    static std::vector<Resource> parse(const QByteArray &xml);
};
