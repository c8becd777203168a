/*
 * Turns a WebDAV multistatus answer into a list of resources in one forward pass over the XML.
 * Each response fills one resource, and each propstat within it is first gathered apart and merged
 * into that resource at its end tag, when its status is known. Text that is malformed or has
 * another root element raises DataError, so no partly read list is returned.
 */
#include "carddav/MultiStatus.h"

#include "core/DataError.h"

#include <QXmlStreamReader>

namespace {

const QString Dav = QStringLiteral("DAV:");
const QString CardDav = QStringLiteral("urn:ietf:params:xml:ns:carddav");

bool is(const QXmlStreamReader &xml, const QString &ns, const char *name)
{
    // The namespace URI is compared, not the prefix, since a server is free to write D:href,
    // d:href or a default namespace.
    return xml.namespaceUri() == ns && xml.name() == QLatin1String(name);
}

} // namespace

std::vector<MultiStatus::Resource> MultiStatus::parse(const QByteArray &text)
{
    std::vector<Resource> resources;
    QXmlStreamReader xml(text);
    bool inMultiStatus = false;
    Resource resource;
    Resource found; // what one propstat gives, kept where its status is 200
    bool inPropStat = false;
    bool statusOk = true;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            if (is(xml, Dav, "multistatus")) {
                inMultiStatus = true;
            } else if (!inMultiStatus) {
                break;
            } else if (is(xml, Dav, "response")) {
                resource = Resource{};
            } else if (is(xml, Dav, "href") && !inPropStat) {
                // Only an href outside a propstat names the resource; a property may hold an href
                // of its own, which would overwrite that name.
                resource.href = xml.readElementText().trimmed();
            } else if (is(xml, Dav, "propstat")) {
                inPropStat = true;
                statusOk = true;
                found = Resource{};
            } else if (is(xml, Dav, "status") && inPropStat) {
                // "HTTP/1.1 200 OK"
                const QStringList words = xml.readElementText().simplified().split(u' ');
                statusOk = words.size() >= 2 && words[1] == QLatin1String("200");
            } else if (is(xml, Dav, "getetag") && inPropStat) {
                found.etag = xml.readElementText().trimmed().toUtf8();
            } else if (is(xml, CardDav, "address-data") && inPropStat) {
                found.card = xml.readElementText().toUtf8();
            } else if (is(xml, CardDav, "addressbook") && inPropStat) {
                found.addressBook = true;
            }
        } else if (xml.isEndElement()) {
            if (is(xml, Dav, "propstat")) {
                inPropStat = false;
                // The status may follow the properties, so the decision waits until here. Empty
                // values are skipped, so that a later propstat does not erase an ETag or a card
                // already found.
                if (statusOk) {
                    if (!found.etag.isEmpty())
                        resource.etag = found.etag;
                    if (!found.card.isEmpty())
                        resource.card = found.card;
                    resource.addressBook = resource.addressBook || found.addressBook;
                }
            } else if (is(xml, Dav, "response")) {
                resources.push_back(resource);
            }
        }
    }
    if (xml.hasError() || !inMultiStatus)
        throw DataError(QStringLiteral("Ответ сервера — не список ресурсов WebDAV (multistatus)%1")
                            .arg(xml.hasError() ? QStringLiteral(": ") + xml.errorString()
                                                : QString()));
    return resources;
}
