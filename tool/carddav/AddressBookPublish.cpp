/*
 * Brings a CardDAV address book into line with a directory by comparing the two and sending the
 * differences. The directory is read in full first, then the book; cards are matched to rows by
 * the row number stored in each card, and the outcome is sorted into deletions, updates and
 * additions. Those become two parallel lists, the requests to send and the changes that describe
 * them, so that an answer's position finds the card it was about. The client then sends them, and
 * the first refusal stops the run with a message that counts what was already done.
 */
#include "carddav/AddressBookPublish.h"

#include "carddav/CardDavClient.h"
#include "carddav/CardText.h"
#include "carddav/MultiStatus.h"
#include "common/SourceDirectory.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "directory/StorageFactory.h"
#include "storage/DirectoryStorage.h"
#include "storage/RowBlock.h"
#include "storage/RowIndex.h"
#include "storage/StorageReads.h"
#include "storage/StorageSession.h"
#include "vcard/VCardWriter.h"

#include <QCryptographicHash>
#include <QHash>
#include <QUuid>

#include <memory>
#include <vector>

namespace {

const QByteArray UidPrefix = QByteArrayLiteral("kelvo-");

// A subscriber's card as the directory gives it now.
struct Subscriber
{
    qint64 id = 0;
    QByteArray card; // without the tool's properties
    QByteArray digest;
    QString name;  // FN
    QString email; // EMAIL
};

// A card of the tool's as the server holds it.
struct Published
{
    QUrl url;
    QString uid;
    QByteArray etag;
    QByteArray digest;
    QString name;
    QString email;
};

// One write to the address book, with what names its card in a message.
struct Change
{
    enum Kind
    {
        Add,
        Update,
        Remove
    } kind = Add;
    QString name;
    QUrl url;
};

QByteArray digestOf(const QByteArray &card)
{
    // SHA-256 gives 64 hex digits; the first 32, that is 128 bits, are kept. Changing the length
    // or the algorithm would make the stored digests differ from the new ones, and the next run
    // would send unchanged cards again.
    return QCryptographicHash::hash(card, QCryptographicHash::Sha256).toHex().left(32);
}

// Reads all rows through a storage of its own that is closed before anything is sent. Rows for
// which the writer gives an empty card are counted in skipped and left out, so a card published
// earlier for such a row finds no subscriber and is deleted by run.
std::vector<Subscriber> readDirectory(const DirectoryLocation &from, qint64 &skipped)
{
    SourceDirectory::check(from);
    const QString &name = from.shortName();
    const std::unique_ptr<DirectoryStorage> storage = StorageFactory::create(from);
    std::vector<Subscriber> subscribers;
    try {
        storage->session().open(StorageSession::Access::ReadOnly);
        // The identities first, then the rows a page at a time: a row deleted in between
        // comes back blank and gets no card, as it would in the next run; one added in between
        // waits for the next run.
        RowIndex index;
        storage->reads().loadIdentities(index);
        constexpr int PageRows = 4096;
        std::vector<qint64> ids;
        VCardWriter::Values values;
        RowBlock rows(SubscriberRecord::ColumnCount);
        for (int first = 0; first < index.count(); first += PageRows) {
            ids.clear();
            for (int i = first; i < index.count() && i < first + PageRows; ++i)
                ids.push_back(index.at(i));
            rows.clear();
            storage->reads().readRows(ids.data(), int(ids.size()), rows);
            for (int r = 0; r < rows.rowCount(); ++r) {
                for (int c = 0; c < int(values.size()); ++c)
                    values[size_t(c)] = rows.text(r, c);
                Subscriber subscriber;
                // Row r of the block belongs to ids[r], so readRows must keep the order of the
                // identities it was given and leave a blank row for one it did not find.
                subscriber.id = ids[size_t(r)];
                subscriber.card = VCardWriter::card(values);
                if (subscriber.card.isEmpty()) {
                    ++skipped;
                    continue;
                }
                subscriber.digest = digestOf(subscriber.card);
                const CardText text(subscriber.card);
                // Name and e-mail are taken from the finished card through the same parser that
                // reads the server's cards, so both sides of the later comparison are formed
                // alike.
                subscriber.name = text.value("FN");
                subscriber.email = text.value("EMAIL");
                subscribers.push_back(std::move(subscriber));
            }
        }
        storage->session().close();
    } catch (const DataError &error) {
        throw error.reworded(
            QStringLiteral("Не удалось прочитать справочник «%1»: %2").arg(name, error.message()));
    }
    return subscribers;
}

// The card as sent: the directory's card with the tool's properties before its end.
QByteArray cardToSend(const Subscriber &subscriber, const QString &uid)
{
    QByteArray card = subscriber.card;
    // The terminator is 11 bytes: sizeof counts 12 with the closing zero, less one. The card must
    // end in exactly this line, because chop removes bytes without looking at them.
    card.chop(int(sizeof "END:VCARD\r\n") - 1);
    card += "UID:" + uid.toUtf8() + "\r\nX-KELVO-ROW:" + QByteArray::number(subscriber.id) +
            "\r\nX-KELVO-DIGEST:" + subscriber.digest + "\r\nEND:VCARD\r\n";
    return card;
}

QString statusLine(const CardDavClient::Answer &answer)
{
    return answer.status == 0 ? answer.failure
                              : QStringLiteral("ответ сервера %1").arg(answer.status);
}

// What a refused or failed write means, for the card it was about.
QString refusal(const Change &change, const CardDavClient::Answer &answer)
{
    const QString card = QStringLiteral("карточку «%1» (%2)")
                             .arg(change.name, change.url.toDisplayString());
    QString why;
    switch (answer.status) {
    case 0:
        why = QStringLiteral("сервер не ответил: %1").arg(answer.failure);
        break;
    case 401:
        why = QStringLiteral("сервер не принял имя и пароль (401)");
        break;
    case 403:
        why = QStringLiteral("у этой учётной записи нет права менять адресную книгу (403)");
        break;
    case 412:
        // Both texts are about a failed precondition, but of different headers: an addition is
        // sent with If-None-Match: * and so fails where the resource exists, the others with
        // If-Match and so fail where its ETag is no longer the same.
        why = change.kind == Change::Add
                  ? QStringLiteral("такая карточка уже появилась на сервере (412)")
                  : QStringLiteral("карточку изменили или удалили на сервере после того, как "
                                   "она была прочитана (412)");
        break;
    case 413:
        why = QStringLiteral("карточка больше, чем сервер принимает (413)");
        break;
    case 507:
        why = QStringLiteral("на сервере кончилось место (507)");
        break;
    default:
        why = QStringLiteral("сервер ответил %1: %2")
                  .arg(answer.status)
                  .arg(QString::fromUtf8(answer.body.left(200)).simplified());
    }
    const QString verb = change.kind == Change::Add      ? QStringLiteral("добавить")
                         : change.kind == Change::Update ? QStringLiteral("обновить")
                                                         : QStringLiteral("удалить");
    return QStringLiteral("Не удалось %1 %2: %3").arg(verb, card, why);
}

QString bookFailure(const QUrl &book, const CardDavClient::Answer &answer)
{
    QString why;
    switch (answer.status) {
    case 401:
        why = QStringLiteral("сервер не принял имя и пароль (401)");
        break;
    case 403:
        why = QStringLiteral("у этой учётной записи нет права читать адресную книгу (403)");
        break;
    case 404:
        why = QStringLiteral("по этому адресу ничего нет (404)");
        break;
    default:
        why = statusLine(answer);
    }
    return QStringLiteral("Не удалось прочитать адресную книгу %1: %2")
        .arg(book.toDisplayString(), why);
}

std::vector<MultiStatus::Resource> readBook(CardDavClient &client, const QUrl &book)
{
    const QByteArray xmlType = QByteArrayLiteral("application/xml; charset=utf-8");
    // Depth 0 first: a wrong address is told as such, not as an empty address book.
    const CardDavClient::Answer kind = client.send(
        {"PROPFIND",
         book,
         {{"Depth", "0"}, {"Content-Type", xmlType}},
         "<?xml version=\"1.0\" encoding=\"utf-8\"?><propfind xmlns=\"DAV:\"><prop>"
         "<resourcetype/></prop></propfind>"});
    if (kind.status != 207)
        throw DataError(bookFailure(book, kind));
    const std::vector<MultiStatus::Resource> self = MultiStatus::parse(kind.body);
    if (self.empty() || !self.front().addressBook)
        throw DataError(QStringLiteral("%1 — не адресная книга CardDAV: укажите адрес самой "
                                       "книги (коллекции с типом addressbook)")
                            .arg(book.toDisplayString()));
    const CardDavClient::Answer cards = client.send(
        {"REPORT",
         book,
         {{"Depth", "1"}, {"Content-Type", xmlType}},
         "<?xml version=\"1.0\" encoding=\"utf-8\"?>"
         "<C:addressbook-query xmlns:D=\"DAV:\" xmlns:C=\"urn:ietf:params:xml:ns:carddav\">"
         "<D:prop><D:getetag/><C:address-data/></D:prop></C:addressbook-query>"});
    if (cards.status != 207)
        throw DataError(bookFailure(book, cards));
    try {
        return MultiStatus::parse(cards.body);
    } catch (const DataError &error) {
        throw error.reworded(QStringLiteral("Не удалось прочитать адресную книгу %1: %2")
                                 .arg(book.toDisplayString(), error.message()));
    }
}

} // namespace

AddressBookPublish::Result AddressBookPublish::run(const Options &options,
                                                   const Progress &progress)
{
    Result result;
    // Read before the book is contacted, so a directory that cannot be read ends the run with
    // nothing deleted. The vector must not change afterwards: newcomers and updates hold pointers
    // into it.
    const std::vector<Subscriber> subscribers = readDirectory(options.from, result.skipped);

    QUrl book = options.url;
    // Without the final slash, resolving a relative name would replace the last segment: a.vcf
    // against /dav/book gives /dav/a.vcf, against /dav/book/ it gives /dav/book/a.vcf.
    if (!book.path().endsWith(QLatin1Char('/')))
        book.setPath(book.path() + QLatin1Char('/'));
    CardDavClient client(book, options.authorization, options.caFile, options.timeoutMs);

    // The tool's cards by the row they were made from; a second card of a row is let go.
    QHash<qint64, Published> published;
    std::vector<Published> extra;
    for (const MultiStatus::Resource &resource : readBook(client, book)) {
        const QUrl url = book.resolved(QUrl(resource.href));
        if (url.path() == book.path())
            continue;
        const CardText text(resource.card);
        const QString uid = text.value("UID");
        const QString row = text.value("X-KELVO-ROW");
        bool numbered = false;
        const qint64 id = row.toLongLong(&numbered);
        // All three marks must hold before a card is treated as the tool's: the UID prefix, a
        // numeric row and a resource named after the UID. A card copied under another file name
        // fails the last one, is counted in others and is left as it is.
        if (!uid.startsWith(QLatin1String(UidPrefix)) || !numbered ||
            url.fileName() != uid + QLatin1String(".vcf")) {
            ++result.others;
            continue;
        }
        Published card{url,
                       uid,
                       resource.etag,
                       text.value("X-KELVO-DIGEST").toLatin1(),
                       text.value("FN"),
                       text.value("EMAIL")};
        // The first card met for a row is kept; later ones go to extra and are deleted below, so
        // one row ends with one card.
        if (published.contains(id))
            extra.push_back(std::move(card));
        else
            published.insert(id, std::move(card));
    }

    const bool identitiesReused = !options.from.isServer();
    std::vector<CardDavClient::Request> requests;
    std::vector<Change> changes;
    const QByteArray vcardType = QByteArrayLiteral("text/vcard; charset=utf-8");
    // requests and changes grow together in both helpers and in the update loop; entry i of one
    // must describe entry i of the other, since the answers are matched by position.
    const auto remove = [&](const Published &card) {
        requests.push_back({"DELETE", card.url, {{"If-Match", card.etag}}, {}});
        changes.push_back({Change::Remove, card.name, card.url});
    };
    const auto add = [&](const Subscriber &subscriber) {
        // A fresh UUID each time, so a new card for a reused row number gets another address than
        // the card being deleted, and the two requests do not meet on one resource while both are
        // in flight.
        const QString uid = QString::fromLatin1(UidPrefix) +
                            QUuid::createUuid().toString(QUuid::WithoutBraces);
        const QUrl url = book.resolved(QUrl(uid + QLatin1String(".vcf")));
        requests.push_back({"PUT",
                            url,
                            {{"If-None-Match", "*"}, {"Content-Type", vcardType}},
                            cardToSend(subscriber, uid)});
        changes.push_back({Change::Add, subscriber.name, url});
    };
    // Deletions first, then changes, then new cards.
    std::vector<const Subscriber *> newcomers;
    std::vector<std::pair<const Subscriber *, Published>> updates;
    for (const Subscriber &subscriber : subscribers) {
        const auto found = published.constFind(subscriber.id);
        if (found == published.constEnd()) {
            newcomers.push_back(&subscriber);
            continue;
        }
        // Copied before the erase, which ends the life of the entry that found refers to. What
        // remains in published after the loop has no subscriber and is deleted.
        const Published card = *found;
        published.erase(found);
        // If the card for row 7 shows name A and the row now reads name B without an e-mail,
        // neither test holds, and for a directory in a file the card is replaced under a new UID.
        // A changed name with the same e-mail still matches and is only updated. An empty e-mail
        // does not count as a match, or two people without one would pass for the same person.
        const bool samePerson =
            card.name == subscriber.name ||
            (!subscriber.email.isEmpty() && card.email == subscriber.email);
        if (identitiesReused && !samePerson) {
            remove(card);
            newcomers.push_back(&subscriber);
        } else if (card.digest == subscriber.digest) {
            ++result.unchanged;
        } else {
            updates.emplace_back(&subscriber, card);
        }
    }
    for (const Published &card : std::as_const(published))
        remove(card);
    for (const Published &card : extra)
        remove(card);
    for (const auto &[subscriber, card] : updates) {
        requests.push_back({"PUT",
                            card.url,
                            {{"If-Match", card.etag}, {"Content-Type", vcardType}},
                            cardToSend(*subscriber, card.uid)});
        changes.push_back({Change::Update, subscriber->name, card.url});
    }
    for (const Subscriber *subscriber : newcomers)
        add(*subscriber);

    QString failure;
    qint64 done = 0;
    const qint64 total = qint64(requests.size());
    client.sendAll(requests, [&](std::size_t index, const CardDavClient::Answer &answer) {
        const Change &change = changes[index];
        // A 404 on a deletion is what was wanted, the card being gone already, so it counts as
        // removed; on an update or addition it is a failure.
        const bool ok = change.kind == Change::Remove
                            ? (answer.status >= 200 && answer.status < 300) || answer.status == 404
                            : answer.status >= 200 && answer.status < 300;
        if (!ok) {
            // Requests already in flight are still answered after a failure, so this may run
            // again: the first reason is the one kept, and later successes still add to the counts
            // in the message.
            if (failure.isEmpty())
                failure = refusal(change, answer);
            return false;
        }
        ++(change.kind == Change::Add      ? result.added
           : change.kind == Change::Update ? result.changed
                                           : result.removed);
        if (progress && ++done % 64 == 0)
            progress(done, total);
        return true;
    });
    if (!failure.isEmpty())
        throw DataError(failure +
                        QStringLiteral(".\nДо отказа добавлено %1, обновлено %2, удалено %3; "
                                       "следующий запуск отправит остальное.")
                            .arg(result.added)
                            .arg(result.changed)
                            .arg(result.removed));
    if (progress)
        progress(total, total);
    return result;
}
