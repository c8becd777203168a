#pragma once

#include "common/Progress.h"
#include "directory/DirectoryLocation.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

// Keeps a CardDAV address book (RFC 6352) holding one card per subscriber of a directory: the
// program's vCards (VCardWriter), each with a UID of its own and two properties of the tool's
// that tie it to its row:
//
//   UID             "kelvo-" and a random UUID, made when the subscriber's card is first made
//                   and kept from then on; the card's resource is named UID.vcf
//   X-KELVO-ROW     the row's identity (SQLite's rowid, the server's identity column)
//   X-KELVO-DIGEST  a digest of the card as sent, without these three, so that an unchanged
//                   card is known without comparing the server's own serialisation of it
//
// A run reads the address book's cards (one addressbook-query REPORT) and the directory, then
// DELETEs the cards of rows that are gone, PUTs changed cards with If-Match on the ETag it read
// and new ones with If-None-Match: *. A card whose digest matches is not sent, so a run with
// nothing changed sends no card. Cards without the tool's UID and row are someone else's and
// are never touched.
//
// The UID follows the row. On the server a row's identity is never given to another row, so
// the row's identity alone says whose card it is. On the file SQLite gives the identity of the
// last row deleted to the next row added: there a row whose card showed another name and another
// (or no) e-mail is taken for a new subscriber, and its old card is deleted and a new one with a
// new UID made.
//
// Each card is written by a request of its own, so a run cut short leaves every card either as
// it was or already current, and the next run sends what is left.
class AddressBookPublish final
{
public:
    struct Options
    {
        QUrl url; // the address book's collection
        DirectoryLocation from;
        QByteArray authorization; // the Authorization header's value; empty: none
        QString caFile;           // empty: the system's trust store
        int timeoutMs = 60000;
    };
    struct Result
    {
        qint64 added = 0;
        qint64 changed = 0;
        qint64 removed = 0;
        qint64 unchanged = 0;
        qint64 skipped = 0; // rows with nothing to name a card by
        qint64 others = 0;  // cards the tool did not make, left alone
    };

    // Throws DataError with a Russian sentence naming what failed (the card, the address book
    // or the directory) and the server's answer.
    static Result run(const Options &options, const Progress &progress = {});
};
