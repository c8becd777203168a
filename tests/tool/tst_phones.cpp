/*
 * Runs the tool's phones command on small made-up directories, lets a real nginx serve the folders
 * it writes, and reads them back over HTTP as a phone would. A test builds its rows with the
 * entries they should give, publishes them, and compares those with what PhoneReader collects by
 * following links from a format's starting files, with xmllint checking the fetched XML on the
 * way. The tests share one nginx, one served folder and one folder of schemas, which initTestCase
 * must set up first. The served folders stay from one test to the next, so a publish may replace
 * books that an earlier test left there.
 */
#include "Fixture.h"
#include "FreePort.h"
#include "ServerProcess.h"
#include "StoppedServer.h"
#include "ToolRun.h"
#include "core/DataError.h"
#include "core/SubscriberRecord.h"
#include "directory/DirectoryLocation.h"
#include "phones/RemotePhoneBooks.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QProcess>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QXmlStreamReader>

namespace {

// The formats' own schemas, written from the vendors' documents, with the limits they give:
// an XML file of a format must be valid against its format's schema, whose global elements are
// the objects a phone takes at the top of a file.
const char *const YealinkSchema = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:simpleType name="Text"><xs:restriction base="xs:string">
    <xs:minLength value="1"/><xs:pattern value="[^\n\r\t]*"/></xs:restriction></xs:simpleType>
  <xs:simpleType name="Dial"><xs:restriction base="xs:string">
    <xs:pattern value="\+?[0-9*#]{1,32}"/></xs:restriction></xs:simpleType>
  <xs:element name="YealinkIPPhoneMenu"><xs:complexType><xs:sequence>
    <xs:element name="MenuItem" minOccurs="0" maxOccurs="unbounded"><xs:complexType><xs:sequence>
      <xs:element name="Name" type="Text"/><xs:element name="URL" type="xs:anyURI"/>
    </xs:sequence></xs:complexType></xs:element>
  </xs:sequence></xs:complexType></xs:element>
  <xs:element name="YealinkIPPhoneDirectory"><xs:complexType><xs:sequence>
    <xs:element name="DirectoryEntry" minOccurs="0" maxOccurs="unbounded"><xs:complexType>
      <xs:sequence>
        <xs:element name="Name" type="Text"/>
        <xs:element name="Telephone" type="Dial" maxOccurs="unbounded"/>
      </xs:sequence></xs:complexType></xs:element>
  </xs:sequence></xs:complexType></xs:element>
</xs:schema>)";

// The xs:sequence fixes the order of the elements: the pbgroup elements stand before the first
// Contact, and PhoneReader::parse relies on this when it turns a contact's Group into a name. The
// schema does not tie Group to an existing id, so a dangling one passes here and shows up as "?"
// in the entries instead.
const char *const GrandstreamSchema = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:simpleType name="Text"><xs:restriction base="xs:string">
    <xs:minLength value="1"/><xs:pattern value="[^\n\r\t]*"/></xs:restriction></xs:simpleType>
  <xs:element name="AddressBook"><xs:complexType><xs:sequence>
    <xs:element name="version" type="xs:positiveInteger"/>
    <xs:element name="pbgroup" minOccurs="0" maxOccurs="unbounded"><xs:complexType><xs:sequence>
      <xs:element name="id" type="xs:positiveInteger"/><xs:element name="name" type="Text"/>
    </xs:sequence></xs:complexType></xs:element>
    <xs:element name="Contact" minOccurs="0" maxOccurs="unbounded"><xs:complexType><xs:sequence>
      <xs:element name="LastName" type="Text" minOccurs="0"/>
      <xs:element name="FirstName" type="Text" minOccurs="0"/>
      <xs:element name="Primary" type="xs:nonNegativeInteger"/>
      <xs:element name="Phone" maxOccurs="unbounded"><xs:complexType><xs:sequence>
        <xs:element name="phonenumber"><xs:simpleType><xs:restriction base="xs:string">
          <xs:pattern value="\+?[0-9*#]{1,32}"/></xs:restriction></xs:simpleType></xs:element>
        <xs:element name="accountindex"><xs:simpleType><xs:restriction base="xs:integer">
          <xs:minInclusive value="0"/><xs:maxInclusive value="5"/></xs:restriction>
        </xs:simpleType></xs:element>
      </xs:sequence>
      <xs:attribute name="type" use="required"><xs:simpleType><xs:restriction base="xs:string">
        <xs:enumeration value="Work"/><xs:enumeration value="Home"/>
        <xs:enumeration value="Mobile"/><xs:enumeration value="Fax"/>
        <xs:enumeration value="Other"/></xs:restriction></xs:simpleType></xs:attribute>
      </xs:complexType></xs:element>
      <xs:element name="Group" type="xs:positiveInteger"/>
    </xs:sequence></xs:complexType></xs:element>
  </xs:sequence></xs:complexType></xs:element>
</xs:schema>)";

// The tightest of the three schemas. A page holds at most 32 entries and a menu 100 items, an
// entry has exactly one Telephone, and a name in a directory takes 32 characters where a menu item
// takes 64. The expected values in expectedEntries and in the hostile values test follow from
// these limits, so they must change together.
const char *const CiscoSchema = R"(<?xml version="1.0"?>
<xs:schema xmlns:xs="http://www.w3.org/2001/XMLSchema">
  <xs:simpleType name="Text32"><xs:restriction base="xs:string">
    <xs:minLength value="1"/><xs:maxLength value="32"/><xs:pattern value="[^\n\r\t]*"/>
  </xs:restriction></xs:simpleType>
  <xs:simpleType name="Text64"><xs:restriction base="xs:string">
    <xs:minLength value="1"/><xs:maxLength value="64"/><xs:pattern value="[^\n\r\t]*"/>
  </xs:restriction></xs:simpleType>
  <xs:simpleType name="Url"><xs:restriction base="xs:string">
    <xs:maxLength value="256"/><xs:pattern value="(https?://|SoftKey:).*"/>
  </xs:restriction></xs:simpleType>
  <xs:complexType name="SoftKey"><xs:sequence>
    <xs:element name="Name" type="Text32"/><xs:element name="URL" type="Url"/>
    <xs:element name="Position"><xs:simpleType><xs:restriction base="xs:integer">
      <xs:minInclusive value="1"/><xs:maxInclusive value="8"/></xs:restriction></xs:simpleType>
    </xs:element>
  </xs:sequence></xs:complexType>
  <xs:element name="CiscoIPPhoneMenu"><xs:complexType><xs:sequence>
    <xs:element name="Title" type="Text32"/><xs:element name="Prompt" type="Text32"/>
    <xs:element name="MenuItem" minOccurs="0" maxOccurs="100"><xs:complexType><xs:sequence>
      <xs:element name="Name" type="Text64"/><xs:element name="URL" type="Url"/>
    </xs:sequence></xs:complexType></xs:element>
    <xs:element name="SoftKeyItem" type="SoftKey" minOccurs="0" maxOccurs="8"/>
  </xs:sequence></xs:complexType></xs:element>
  <xs:element name="CiscoIPPhoneDirectory"><xs:complexType><xs:sequence>
    <xs:element name="Title" type="Text32"/><xs:element name="Prompt" type="Text32"/>
    <xs:element name="DirectoryEntry" minOccurs="0" maxOccurs="32"><xs:complexType><xs:sequence>
      <xs:element name="Name" type="Text32"/>
      <xs:element name="Telephone"><xs:simpleType><xs:restriction base="xs:string">
        <xs:pattern value="\+?[0-9*#]{1,32}"/></xs:restriction></xs:simpleType></xs:element>
    </xs:sequence></xs:complexType></xs:element>
    <xs:element name="SoftKeyItem" type="SoftKey" minOccurs="0" maxOccurs="8"/>
  </xs:sequence></xs:complexType></xs:element>
</xs:schema>)";

// The fenced block after the guide's line holding marker.
QString guideBlock(const QString &marker)
{
    // KELVO_SOURCE_DIR is a string literal from the build, joined to the path while compiling, so
    // the guide is read from the source tree and not from a copy.
    QFile guide(QStringLiteral(KELVO_SOURCE_DIR "/docs/admin-guide.md"));
    if (!guide.open(QIODevice::ReadOnly))
        return {};
    // indexOf compares whole lines, so a marker with a space before or after it in the guide is
    // not found.
    const QStringList lines = QString::fromUtf8(guide.readAll()).split(QLatin1Char('\n'));
    const qsizetype at = lines.indexOf(marker);
    // The fence must open on the very next line; a blank line between marker and fence gives an
    // empty result, as a missing guide does. NginxSite::start then reports that the listen and
    // root lines are not there.
    if (at < 0 || at + 1 >= lines.size() || !lines[at + 1].startsWith(QLatin1String("```")))
        return {};
    QStringList block;
    // Starts after the opening fence, so a language name on that line is left out, and runs to the
    // closing fence or to the end of the guide if none follows.
    for (qsizetype i = at + 2; i < lines.size() && !lines[i].startsWith(QLatin1String("```")); ++i)
        block << lines[i];
    // The join puts no line break after the last line; start() adds one before it looks for whole
    // lines.
    return block.join(QLatin1Char('\n'));
}

// Debian's nginx on loopback serving a folder with the administrator's guide's site: its
// listen and root lines pointed at a free port and the folder, the rest as the guide has it.
// One process without workers, so that it ends with the test however the test ends (a
// worker would outlive a killed master).
class NginxSite final
{
public:
    // Only remembers the folder; nothing runs until start().
    explicit NginxSite(QString root) : m_root(std::move(root))
    {
        // nginx may complain on either stream before its log is open; merged, both come out of the
        // one readAll in start().
        m_process.setProcessChannelMode(QProcess::MergedChannels);
    }
    // The body runs before the members are destroyed, so the server has been told to end before
    // m_dir removes the folder with its configuration and log.
    ~NginxSite() { stop(); }
    NginxSite(const NginxSite &) = delete;
    NginxSite &operator=(const NginxSite &) = delete;

    // Writes the configuration, starts nginx and waits until it takes connections. On false the
    // reason is in failure(), and url() must not be relied on.
    bool start()
    {
        const QString program = QStringLiteral("/usr/sbin/nginx");
        if (!QFile::exists(program))
            return fail(QStringLiteral("no /usr/sbin/nginx: install nginx-light (scripts/deps "
                                       "--tests does)"));
        QString site = guideBlock(QStringLiteral("<!-- run by tests/tool/tst_phones.cpp -->"));
        const QString listen = QStringLiteral("    listen 80;\n");
        const QString listen6 = QStringLiteral("    listen [::]:80;\n");
        const QString root = QStringLiteral("    root /var/lib/kelvo-phones;\n");
        // The lines looked for end in a line break, so without this one a match on the block's
        // last line would be missed.
        site += QLatin1Char('\n');
        // QString's replace and remove do nothing when the text is absent. Checking first turns a
        // changed guide into a clear failure; otherwise nginx would be started with the guide's
        // own port 80 or its own root. The match includes the four leading spaces.
        if (!site.contains(listen) || !site.contains(listen6) || !site.contains(root))
            return fail(QStringLiteral("the guide's nginx site has no 'listen 80;', "
                                       "'listen [::]:80;' or 'root /var/lib/kelvo-phones;'"));
        m_port = freePort();
        if (m_port == 0)
            return fail(QStringLiteral("no free port on 127.0.0.1 for nginx"));
        site.replace(listen, QStringLiteral("    listen 127.0.0.1:%1;\n").arg(m_port));
        site.remove(listen6);
        site.replace(root, QStringLiteral("    root %1;\n").arg(m_root));
        const QString dir = m_dir.path();
        // With "daemon off" the process that QProcess started is the server itself; a daemon would
        // detach, and stop() would then have nothing to terminate.
        QString config = QStringLiteral("daemon off;\nmaster_process off;\npid %1/nginx.pid;\n"
                                        "error_log %1/error.log;\n")
                             .arg(dir);
        // mime.types gives .xml files the XML content type that PhoneReader::visit insists on. The
        // temporary paths are moved into m_dir because nginx creates those folders at start and
        // its built-in ones may not be writable for the user of the tests. One arg() fills every
        // %1 in the text.
        config += QStringLiteral(
                      "events { worker_connections 64; }\nhttp {\n"
                      "include /etc/nginx/mime.types;\naccess_log off;\n"
                      "client_body_temp_path %1/body;\nproxy_temp_path %1/proxy;\n"
                      "fastcgi_temp_path %1/fastcgi;\nuwsgi_temp_path %1/uwsgi;\n"
                      "scgi_temp_path %1/scgi;\ninclude %1/site.conf;\n}\n")
                      .arg(dir);
        // The site goes into a file of its own, which the main configuration includes inside its
        // http block, so the guide's text stays as it is but for the replaced lines.
        if (!writeTextFile(dir + QStringLiteral("/site.conf"), site) ||
            !writeTextFile(dir + QStringLiteral("/nginx.conf"), config))
            return fail(QStringLiteral("cannot write nginx's files in %1").arg(dir));
        endWithTest(m_process);
        // -e names the log for the time before the configuration is read; otherwise nginx first
        // tries its built-in log file, which an ordinary user may not be able to open.
        m_process.start(program, {QStringLiteral("-p"), dir, QStringLiteral("-e"),
                                  dir + QStringLiteral("/error.log"), QStringLiteral("-c"),
                                  dir + QStringLiteral("/nginx.conf")});
        if (!m_process.waitForStarted(5000))
            return fail(QStringLiteral("nginx did not start: %1").arg(m_process.errorString()));
        // waitForStarted tells that the program runs, not that it listens yet, so a connection is
        // tried again after pauses of 20 ms until one succeeds or 15 seconds have passed.
        const QDeadlineTimer deadline(15000);
        while (!deadline.hasExpired()) {
            if (m_process.state() == QProcess::NotRunning)
                return fail(QStringLiteral("nginx ended at start: %1 %2")
                                .arg(QString::fromLocal8Bit(m_process.readAll()),
                                     errorLog()));
            if (acceptsOnLoopback(m_port))
                return true;
            QThread::msleep(20);
        }
        return fail(QStringLiteral("nginx does not accept connections on port %1").arg(m_port));
    }

    // Can be called more than once, and also when start() never got as far as running nginx, since
    // the process then counts as not running.
    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        // A polite end gets five seconds; after that the process is killed, and the second wait
        // collects it so that QProcess is not destroyed with a live child.
        if (!m_process.waitForFinished(5000)) {
            m_process.kill();
            m_process.waitForFinished(5000);
        }
    }

    QString url(const QString &path = {}) const
    {
        return QStringLiteral("http://127.0.0.1:%1/%2").arg(m_port).arg(path);
    }
    const QString &failure() const { return m_failure; }
    // Reads the log as it stands at the moment of the call; a log that cannot be opened gives an
    // empty string, not an error.
    QString errorLog() const
    {
        QFile log(m_dir.filePath(QStringLiteral("error.log")));
        return log.open(QIODevice::ReadOnly) ? QString::fromUtf8(log.readAll()) : QString();
    }

private:
    // Always returns false, so that start() can record the reason and leave in one statement.
    bool fail(const QString &why)
    {
        m_failure = why;
        return false;
    }

    QString m_root;
    // Declared before m_process and so destroyed after it.
    QTemporaryDir m_dir;
    QProcess m_process;
    int m_port = 0;
    QString m_failure;
};

// One answer to a GET with curl, as a phone would fetch.
struct Fetched
{
    // Stays 0 when curl could not run, timed out or got no answer, so a check for 200 or 404 fails
    // without a separate error flag.
    int status = 0;
    QString contentType;
    QByteArray body;
};

// Blocks until curl ends. The -w text follows the body on standard output, so one stream carries
// both: a body "<a/>" served as XML arrives as "<a/>", a line break, and then "200 text/xml".
Fetched fetch(const QString &url)
{
    QProcess curl;
    // curl's own limit of 10 seconds is shorter than the 15 waited below, so a stalled server
    // normally ends curl by itself.
    curl.start(QStringLiteral("curl"), {QStringLiteral("-sS"), QStringLiteral("--max-time"),
                                        QStringLiteral("10"), QStringLiteral("-w"),
                                        QStringLiteral("\n%{http_code} %{content_type}"), url});
    Fetched result;
    // Without its -f option curl exits with 0 for an HTTP error too, so a 404 gets past this line
    // and its status reaches the caller; the test of the unserved mark needs that.
    if (!curl.waitForFinished(15000) || curl.exitCode() != 0)
        return result;
    const QByteArray out = curl.readAllStandardOutput();
    // Searched from the end, because the body has line breaks of its own while the text added
    // after it has just the one in front.
    const qsizetype end = out.lastIndexOf('\n');
    result.body = out.left(end);
    // A content type with parameters is cut at its space: "text/xml; charset=utf-8" leaves
    // "text/xml;", which is enough for the search for "xml". value() gives an empty string where
    // the server sent no type.
    const QList<QByteArray> status = out.mid(end + 1).split(' ');
    result.status = status.value(0).toInt();
    result.contentType = QString::fromUtf8(status.value(1));
    return result;
}

// xmllint's verdict on bytes against a schema: empty when valid.
QString schemaFault(const QByteArray &bytes, const QString &schemaFile)
{
    // Holds the copy that xmllint reads and is removed on return, whatever the verdict.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("file.xml"));
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
        return QStringLiteral("cannot write %1").arg(file);
    // QFile buffers its writes; without closing it here xmllint could read an empty or shortened
    // file.
    out.close();
    QProcess lint;
    // xmllint writes its messages to standard error, and the caller wants them in the returned
    // text.
    lint.setProcessChannelMode(QProcess::MergedChannels);
    lint.start(QStringLiteral("xmllint"),
               {QStringLiteral("--noout"), QStringLiteral("--schema"), schemaFile, file});
    // Also false when the program cannot be started, hence the hint at the package.
    if (!lint.waitForFinished(30000))
        return QStringLiteral("xmllint did not finish (Debian's libxml2-utils)");
    // The exit code decides, not the output: xmllint prints a line for a valid file as well.
    return lint.exitCode() == 0 ? QString() : QString::fromLocal8Bit(lint.readAll());
}

// A subscriber as a phone shows it: "department | name | number, number".
QString shown(const QString &group, const QString &name, const QStringList &numbers)
{
    // Both the expected and the fetched side go through here, so plain string comparison is
    // enough: "Склад | Жуков Иван | +74951003003". The three values are put in by one arg() call,
    // so a "%1" inside a name is left alone.
    return QStringLiteral("%1 | %2 | %3").arg(group, name, numbers.join(QStringLiteral(", ")));
}

// Everything a phone reaches from a format's starting files, every file checked against the
// format's schema on the way.
struct PhoneView
{
    // A list and not a set, so that a subscriber shown twice makes the comparison fail.
    QStringList entries;      // of the departments' files, in the order a phone lists them
    // Kept apart from entries, since each of these subscribers is in a department's file as well;
    // the group in these lines is "*".
    QStringList flat;         // of Yealink's all.xml
    // Doubles as the record of visited files and includes names whose fetch failed.
    QSet<QString> files;      // the names of the files fetched
    QStringList menu;         // the departments, in menu order
    // File name to the bytes served, for comparing two readings exactly; files that failed to
    // arrive as XML are not in it.
    QHash<QString, QByteArray> bodies;
    // Empty after a good reading. A fault does not stop the reading, so one run can report
    // several.
    QStringList faults;
};

// Meant for one read() each: the view only grows and visited files are skipped, so a second call
// would return the first result again. The site is held by reference and must outlive the reader.
class PhoneReader final
{
public:
    PhoneReader(const NginxSite &site, QString format, const QString &schemaFile)
        : m_site(site), m_format(std::move(format)), m_schema(schemaFile)
    {
    }

    PhoneView read()
    {
        if (m_format == QLatin1String("grandstream")) {
            visit(QStringLiteral("phonebook.xml"), {});
        } else {
            // all.xml is started separately after the index, with "*" in place of a department,
            // which parse() uses to send its entries to flat.
            visit(QStringLiteral("index.xml"), {});
            if (m_format == QLatin1String("yealink"))
                visit(QStringLiteral("all.xml"), QStringLiteral("*"));
        }
        return m_view;
    }

private:
    // Fetches one file, checks it and parses it; parse() calls back here for the links, so the
    // books are walked depth first. The group is the department whose entries the file holds,
    // empty for a starting file that is not flat.
    void visit(const QString &name, const QString &group)
    {
        // Pages may link back to each other or to the menu. The name is recorded before the fetch,
        // so such a circle ends here instead of recursing without end.
        if (m_view.files.contains(name))
            return;
        m_view.files.insert(name);
        const Fetched got = fetch(m_site.url(m_format + QLatin1Char('/') + name));
        // The type counts as much as the status: a file served as plain text is a fault even if
        // its bytes are right.
        if (got.status != 200 || !got.contentType.contains(QLatin1String("xml"))) {
            m_view.faults << QStringLiteral("%1: HTTP %2 %3").arg(name).arg(got.status).arg(
                                 got.contentType);
            return;
        }
        m_view.bodies.insert(name, got.body);
        // A file that breaks the schema is still parsed, so the test's report can show the
        // schema's fault while the links behind it are followed too.
        if (const QString fault = schemaFault(got.body, m_schema); !fault.isEmpty())
            m_view.faults << QStringLiteral("%1: %2").arg(name, fault);
        parse(got.body, group);
    }

    // Turns an absolute link into a name within the format's folder: the site's address followed
    // by cisco/dept-0001-2.xml gives "dept-0001-2.xml". Any other address gives an empty string,
    // which parse() reports, and so does the bare folder.
    QString fileOf(const QString &url) const
    {
        const QString prefix = m_site.url(m_format + QLatin1Char('/'));
        return url.startsWith(prefix) ? url.mid(prefix.size()) : QString();
    }

    // One parser for all three formats. Fields are gathered while a record is open and used when
    // its end tag comes. The links wait until the file is read through, so this page's entries
    // stand before those of the next page and the order a phone shows is kept.
    void parse(const QByteArray &bytes, const QString &group)
    {
        QXmlStreamReader xml(bytes);
        QList<std::pair<QString, QString>> links; // file, group
        // Filled by the pbgroup elements before the first Contact asks for a name.
        QHash<QString, QString> groupNames;       // Grandstream's ids
        QString name, url, last, first, groupId, title;
        QStringList numbers;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isStartElement()) {
                // The name is a view into the reader and may change as the reader moves on, so it
                // is not used again after readElementText in the branches below.
                const QStringView tag = xml.name();
                if (tag == QLatin1String("DirectoryEntry") || tag == QLatin1String("Contact") ||
                    tag == QLatin1String("MenuItem") || tag == QLatin1String("SoftKeyItem") ||
                    tag == QLatin1String("pbgroup")) {
                    // Records may lack fields: without the clearing, a contact with no FirstName
                    // would inherit the one before it, and numbers would pile up from entry to
                    // entry.
                    name.clear(), url.clear(), last.clear(), first.clear(), groupId.clear();
                    numbers.clear();
                } else if (tag == QLatin1String("Name") || tag == QLatin1String("name")) {
                    // readElementText moves past the element's own end tag, so the end branch
                    // below sees the enclosing records and not these fields.
                    name = xml.readElementText();
                } else if (tag == QLatin1String("URL")) {
                    url = xml.readElementText();
                } else if (tag == QLatin1String("Telephone") ||
                           tag == QLatin1String("phonenumber")) {
                    numbers << xml.readElementText();
                } else if (tag == QLatin1String("LastName")) {
                    last = xml.readElementText();
                } else if (tag == QLatin1String("FirstName")) {
                    first = xml.readElementText();
                } else if (tag == QLatin1String("Group") || tag == QLatin1String("id")) {
                    groupId = xml.readElementText();
                }
            } else if (xml.isEndElement()) {
                // By now the fields of the record are complete. A soft key whose URL begins with
                // "SoftKey:" is an action of the phone, not a file, so the test for "http" passes
                // it over.
                const QStringView tag = xml.name();
                if (tag == QLatin1String("DirectoryEntry")) {
                    (group == QLatin1String("*") ? m_view.flat : m_view.entries)
                        << shown(group, name, numbers);
                } else if (tag == QLatin1String("MenuItem")) {
                    m_view.menu << name;
                    // The name in the menu becomes the department of the entries behind the link,
                    // so a name shortened in the menu appears shortened in entries as well.
                    links.append({fileOf(url), name});
                } else if (tag == QLatin1String("SoftKeyItem") &&
                           url.startsWith(QLatin1String("http"))) {
                    // The next page of a menu or of a department.
                    links.append({fileOf(url), group});
                } else if (tag == QLatin1String("pbgroup")) {
                    groupNames.insert(groupId, name);
                    m_view.menu << name;
                } else if (tag == QLatin1String("Contact")) {
                    // Either part may be missing, and the join then leaves a space at one end:
                    // last name "Вахта" with no first name gives "Вахта " and, trimmed, "Вахта".
                    const QString whole =
                        QStringList{last, first}.join(QLatin1Char(' ')).trimmed();
                    // An id without a group gives "?", which matches no expected entry and so
                    // fails the test.
                    m_view.entries << shown(groupNames.value(groupId, QStringLiteral("?")),
                                            whole, numbers);
                }
            }
        }
        // An error also ends the loop above; what was read before it stays in the view, and the
        // links found so far are still followed.
        if (xml.hasError())
            m_view.faults << QStringLiteral("XML: %1").arg(xml.errorString());
        for (const auto &[file, linkGroup] : links) {
            // A MenuItem without a URL lands here too, since fileOf() gives an empty name for it.
            if (file.isEmpty())
                m_view.faults << QStringLiteral("a link outside the folder");
            else
                visit(file, linkGroup);
        }
    }

    const NginxSite &m_site;
    QString m_format;
    QString m_schema;
    PhoneView m_view;
};

// A row of the test directory with what a phone should show for it.
struct Subscriber
{
    // What goes into the database; the fields after it are written by hand as the tests' own
    // statement of the result, not computed from the row.
    FixtureRow row;
    QString group;       // empty: a row that no phone lists
    QString name;        // as the phones show it (Cisco's cut to 32 where longer)
    QStringList numbers; // internal first
};

// The lines a phone of the format should show, in the order of the rows and not of the alphabet,
// so callers sort both sides before comparing. Department names are not shortened here; the
// hostile values test does that itself for Cisco.
QStringList expectedEntries(const QList<Subscriber> &subscribers, const QString &format)
{
    QStringList entries;
    for (const Subscriber &s : subscribers) {
        if (s.group.isEmpty())
            continue;
        QString name = s.name;
        // Cut to 31 characters plus an ellipsis, 32 in all, the most the Cisco schema allows. A
        // name of exactly 32 stays whole.
        if (format == QLatin1String("cisco") && name.size() > 32)
            name = name.left(31) + QChar(0x2026);
        // A Cisco entry has room for one number, so the first is kept. As internal numbers come
        // first, {"2000", "4951002000"} becomes "2000".
        entries << shown(s.group, name,
                         format == QLatin1String("cisco") ? s.numbers.mid(0, 1) : s.numbers);
    }
    return entries;
}

// Fills the columns in the table's order and leaves the last two blank. The name is at index 3,
// which the mixed book test uses to change it.
FixtureRow rowOf(const QString &city, const QString &department, const QString &position,
                 const QString &name, const QString &cityNumber, const QString &internal)
{
    return FixtureRow{city, department, position, name, cityNumber, internal, QString(),
                      QString()};
}

// The directory of the tests: a department of 40 (more than a Cisco page), one in two cities,
// one whose names sort differently by code than by the Russian alphabet, rows without a
// department, without a full name and without any number.
QList<Subscriber> baseDirectory()
{
    // Gives 46 subscribers with a number in five departments (40 + 3 + 1 + 1 + 1) and one without.
    // The tool's summary is checked against these totals, so a new row here changes the expected
    // texts too.
    QList<Subscriber> all;
    for (int i = 0; i < 40; ++i) {
        // The number is padded to two digits, so 7 gives "Бухов 07 Иван", and the order by text is
        // the order by number.
        const QString name = QStringLiteral("Бухов %1 Иван").arg(i, 2, 10, QLatin1Char('0'));
        // The city number must lose its punctuation: for 7, "(495) 100-20-07" is expected as
        // "4951002007", after the internal 2007.
        all << Subscriber{rowOf(QStringLiteral("Москва"), QStringLiteral("Бухгалтерия"),
                                QStringLiteral("Бухгалтер"), name,
                                QStringLiteral("(495) 100-20-%1").arg(i, 2, 10, QLatin1Char('0')),
                                QString::number(2000 + i)),
                          QStringLiteral("Бухгалтерия"), name,
                          {QString::number(2000 + i),
                           QStringLiteral("49510020%1").arg(i, 2, 10, QLatin1Char('0'))}};
    }
    // Ё (U+0401) comes before А by code; the alphabet puts it with Е.
    all << Subscriber{rowOf(QStringLiteral("Москва"), QStringLiteral("Склад"), QString(),
                            QStringLiteral("Ёлкин Пётр"), QString(), QStringLiteral("301")),
                      QStringLiteral("Склад"), QStringLiteral("Ёлкин Пётр"), {"301"}};
    // Entered after Ёлкин but listed before him, so a book that kept the order of the rows would
    // fail.
    all << Subscriber{rowOf(QStringLiteral("Москва"), QStringLiteral("Склад"), QString(),
                            QStringLiteral("Абрамов Олег"), QString(), QStringLiteral("302")),
                      QStringLiteral("Склад"), QStringLiteral("Абрамов Олег"), {"302"}};
    // Has a city number alone, and its leading plus must survive while the spaces go.
    all << Subscriber{rowOf(QStringLiteral("Москва"), QStringLiteral("Склад"), QString(),
                            QStringLiteral("Жуков Иван"), QStringLiteral("+7 495 1003003"),
                            QString()),
                      QStringLiteral("Склад"), QStringLiteral("Жуков Иван"), {"+74951003003"}};
    // The same department name appears in two cities, so each of the two gets its city in
    // brackets. When one city is left the brackets go, as followsEveryKindOfChange expects.
    all << Subscriber{rowOf(QStringLiteral("Москва"), QStringLiteral("Отдел кадров"), QString(),
                            QStringLiteral("Кадрова Анна"), QString(), QStringLiteral("401")),
                      QStringLiteral("Отдел кадров (Москва)"), QStringLiteral("Кадрова Анна"),
                      {"401"}};
    all << Subscriber{rowOf(QStringLiteral("Тула"), QStringLiteral("Отдел кадров"), QString(),
                            QStringLiteral("Тульская Ольга"), QString(), QStringLiteral("501")),
                      QStringLiteral("Отдел кадров (Тула)"), QStringLiteral("Тульская Ольга"),
                      {"501"}};
    // With no name the position is shown in its place, and with no department the row goes to a
    // group of its own at the end of the menu.
    all << Subscriber{rowOf(QStringLiteral("Москва"), QString(), QStringLiteral("Вахта"),
                            QString(), QString(), QStringLiteral("100")),
                      QStringLiteral("Отдел не указан"), QStringLiteral("Вахта"), {"100"}};
    // Has no number to dial, so no phone lists it; it is the 1 in the tool's count of such rows.
    all << Subscriber{rowOf(QStringLiteral("Москва"), QStringLiteral("Склад"), QString(),
                            QStringLiteral("Безномеров Иван"), QString(), QString()),
                      QString(), QString(), {}};
    return all;
}

// Keeps the rows that no phone lists, since the tool has to meet them and leave them out.
QList<FixtureRow> rowsOf(const QList<Subscriber> &subscribers)
{
    QList<FixtureRow> rows;
    for (const Subscriber &s : subscribers)
        rows << s.row;
    return rows;
}

// Sorts a copy by character code, not by the alphabet. Used on both sides it takes order out of a
// comparison while repeated lines still count.
QStringList sorted(QStringList list)
{
    list.sort();
    return list;
}

// The phone-book files in a folder, as the web server would list them.
QSet<QString> filesIn(const QString &folder)
{
    // QDir::Files without QDir::Hidden leaves out the format's mark, whose name starts with a dot,
    // so the set can equal the files a phone reached.
    const QStringList names = QDir(folder).entryList(QDir::Files);
    return QSet<QString>(names.begin(), names.end());
}

// Hidden folders left beside the books (a new folder not put in place, an old one not removed).
QStringList leftovers(const QString &parent)
{
    // Needs QDir::Hidden, because names with a leading dot are skipped without it. The filter
    // matches the text anywhere in the name.
    return QDir(parent).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot)
        .filter(QStringLiteral(".new-"));
}

} // namespace

// Qt Test runs initTestCase first and skips the rest if it fails; a slot ending in _data supplies
// the rows for the test of the same name. A test may find a format's folder already filled, so it
// publishes its own directory before reading.
class TestPhones : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void everySubscriberOnceInEachFormat_data();
    void everySubscriberOnceInEachFormat();
    void followsEveryKindOfChange_data();
    void followsEveryKindOfChange();
    void hostileValuesStayWellFormed_data();
    void hostileValuesStayWellFormed();
    void refusesWhatItMustNotReplace();
    void aFailedRunLeavesTheServedBooks();
    void aPhoneNeverFetchesAMixedBook();

private:
    // Writes the books of a format for the directory into the served folder.
    Outcome publish(const QString &format, const QString &directory,
                    const QStringList &more = {}) const;
    // The folder has the format's name, which is also the first part of its path on the server;
    // publish() and PhoneReader depend on the two being equal.
    QString folder(const QString &format) const { return m_root.filePath(format); }
    QString schema(const QString &format) const
    {
        return m_schemas.filePath(format + QStringLiteral(".xsd"));
    }
    // Uses a fresh reader for each call, so views taken before and after a change share nothing.
    PhoneView view(const QString &format) const
    {
        return PhoneReader(*m_site, format, schema(format)).read();
    }

    // Declared before m_site and so destroyed after it: nginx ends before the folder it serves is
    // removed.
    QTemporaryDir m_root;
    QTemporaryDir m_schemas;
    std::unique_ptr<NginxSite> m_site;
};

void TestPhones::initTestCase()
{
    QVERIFY(m_root.isValid() && m_schemas.isValid());
    // The web server's workers read the folders as another user.
    QVERIFY(QFile::setPermissions(m_root.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ExeOwner | QFile::ReadOther |
                                                     QFile::ExeOther | QFile::ReadGroup |
                                                     QFile::ExeGroup));
    // The schemas have a folder of their own; in the served one they would lie among the books.
    QVERIFY(writeTextFile(schema(QStringLiteral("yealink")), QString::fromUtf8(YealinkSchema)));
    QVERIFY(writeTextFile(schema(QStringLiteral("grandstream")),
                          QString::fromUtf8(GrandstreamSchema)));
    QVERIFY(writeTextFile(schema(QStringLiteral("cisco")), QString::fromUtf8(CiscoSchema)));
    m_site = std::make_unique<NginxSite>(m_root.path());
    // Reports nginx's own reason, such as a missing program or a changed guide.
    QVERIFY2(m_site->start(), qPrintable(m_site->failure()));
}

Outcome TestPhones::publish(const QString &format, const QString &directory,
                            const QStringList &more) const
{
    QStringList arguments{QStringLiteral("phones"), format, folder(format),
                          QStringLiteral("--from"), directory};
    // Yealink and Cisco files link to each other by full address, so the tool must be told where
    // they will be served. The Grandstream book is one file without links, and giving --url for it
    // is a usage error, as refusesWhatItMustNotReplace checks.
    if (format != QLatin1String("grandstream"))
        arguments << QStringLiteral("--url") << m_site->url(format + QLatin1Char('/'));
    return runTool(arguments + more);
}

void TestPhones::everySubscriberOnceInEachFormat_data()
{
    QTest::addColumn<QString>("format");
    QTest::newRow("yealink") << QStringLiteral("yealink");
    QTest::newRow("grandstream") << QStringLiteral("grandstream");
    QTest::newRow("cisco") << QStringLiteral("cisco");
}

// The main test of content: counts, entries, order, the set of files and their permissions for one
// format.
void TestPhones::everySubscriberOnceInEachFormat()
{
    QFETCH(QString, format);
    Fixture fixture;
    const QList<Subscriber> subscribers = baseDirectory();
    const QString directory = fixture.create(rowsOf(subscribers));
    const Outcome outcome = publish(format, directory);
    QVERIFY2(outcome.code == 0, qPrintable(outcome.err));
    QVERIFY2(outcome.out.contains(QStringLiteral("абонентов 46, отделов 5")),
             qPrintable(outcome.out));
    QVERIFY2(outcome.out.contains(QStringLiteral("без номера, который можно набрать: 1")),
             qPrintable(outcome.out));

    const PhoneView phones = view(format);
    QVERIFY2(phones.faults.isEmpty(), qPrintable(phones.faults.join(QLatin1Char('\n'))));
    // The same number of lines on both sides, repeats included: a lost subscriber and a doubled
    // one both fail here.
    QCOMPARE(sorted(phones.entries), sorted(expectedEntries(subscribers, format)));
    if (format == QLatin1String("yealink")) {
        // all.xml: the same entries without their departments.
        QStringList flat;
        // section() from field 1 drops the department: "Склад | Абрамов Олег | 302" becomes
        // "Абрамов Олег | 302" and gets "* | " in front, as the reader writes it for all.xml.
        for (const QString &entry : expectedEntries(subscribers, format))
            flat << QStringLiteral("* | ") + entry.section(QStringLiteral(" | "), 1);
        QCOMPARE(sorted(phones.flat), sorted(flat));
    }
    // Departments in the alphabet's order, those without a name last; names too.
    QCOMPARE(phones.menu, (QStringList{"Бухгалтерия", "Отдел кадров (Москва)",
                                       "Отдел кадров (Тула)", "Склад", "Отдел не указан"}));
    // Works on the entries as read, not sorted. Ёлкин must stand between Абрамов and Жуков;
    // sorting by code would put him first. value() gives an empty string past the end, so a short
    // list fails the check and does not crash.
    const qsizetype store = phones.entries.indexOf(
        shown(QStringLiteral("Склад"), QStringLiteral("Абрамов Олег"), {"302"}));
    QVERIFY(store >= 0);
    QVERIFY(phones.entries.value(store + 1).contains(QStringLiteral("Ёлкин Пётр")));
    QVERIFY(phones.entries.value(store + 2).contains(QStringLiteral("Жуков Иван")));
    // Every file is reached from where a phone starts, and nothing else lies there.
    QCOMPARE(phones.files, filesIn(folder(format)));
    // A real server's workers read the books as another user than their writer.
    QVERIFY(QFileInfo(folder(format)).permissions().testFlags(QFile::ReadOther | QFile::ExeOther));
    for (const QString &file : phones.files)
        QVERIFY2(QFileInfo(folder(format) + QLatin1Char('/') + file).permission(QFile::ReadOther),
                 qPrintable(file));
    // Бухгалтерия has 40 entries and a page takes 32, so a second file is needed. This proves that
    // the paging was really exercised.
    if (format == QLatin1String("cisco"))
        QVERIFY(phones.files.contains(QStringLiteral("dept-0001-2.xml")));
    // The format's mark is written but never served.
    QCOMPARE(fetch(m_site->url(format + QStringLiteral("/.kelvo-phones"))).status, 404);
    QVERIFY(leftovers(m_root.path()).isEmpty());
}

void TestPhones::followsEveryKindOfChange_data()
{
    everySubscriberOnceInEachFormat_data();
}

void TestPhones::followsEveryKindOfChange()
{
    QFETCH(QString, format);
    Fixture fixture;
    QList<Subscriber> subscribers = baseDirectory();
    const QString directory = fixture.create(rowsOf(subscribers));
    Outcome outcome = publish(format, directory);
    QVERIFY2(outcome.code == 0, qPrintable(outcome.err));
    const PhoneView before = view(format);
    QVERIFY2(before.faults.isEmpty(), qPrintable(before.faults.join(QLatin1Char('\n'))));

    // Nothing changed: the same files, byte for byte.
    outcome = publish(format, directory);
    QVERIFY2(outcome.code == 0, qPrintable(outcome.err));
    const PhoneView again = view(format);
    QCOMPARE(again.files, before.files);
    // Runs over the first reading's files alone; the comparison of the two sets above has already
    // ruled out extra ones.
    for (auto it = before.bodies.begin(); it != before.bodies.end(); ++it)
        QVERIFY2(again.bodies.value(it.key()) == it.value(), qPrintable(it.key()));

    // One change of each kind: a new subscriber, a changed number, one gone, and a department
    // renamed.
    Fixture::exec(directory, QStringLiteral("INSERT INTO RedEzo (SITY, VIDDIL, FIO, INTEL) "
                                            "VALUES ('Москва', 'Склад', 'Новиков Ян', '303')"));
    Fixture::exec(directory,
                  QStringLiteral("UPDATE RedEzo SET INTEL = '4010' WHERE FIO = 'Кадрова Анна'"));
    Fixture::exec(directory, QStringLiteral("DELETE FROM RedEzo WHERE FIO = 'Тульская Ольга'"));
    Fixture::exec(directory,
                  QStringLiteral("UPDATE RedEzo SET VIDDIL = 'Логистика' WHERE VIDDIL = 'Склад'"));
    // The expected state is worked out by hand from the old one, by the same four changes as the
    // statements above.
    QList<Subscriber> changed;
    for (Subscriber s : subscribers) {
        if (s.name == QStringLiteral("Тульская Ольга"))
            continue;
        if (s.name == QStringLiteral("Кадрова Анна")) {
            // Replaces the single number 401. The department loses its city because the deleted
            // subscriber was the only one in the Tula department of that name.
            s.numbers = QStringList{QStringLiteral("4010")};
            s.group = QStringLiteral("Отдел кадров"); // in one city now
        }
        // The row without a number is in Склад as well, but its group is empty, so it stays
        // unlisted under the new name too.
        if (s.group == QStringLiteral("Склад"))
            s.group = QStringLiteral("Логистика");
        changed << s;
    }
    // Inserted into Склад before the renaming, so the new subscriber belongs to Логистика. The row
    // is left empty because only the shown fields are compared.
    changed << Subscriber{{}, QStringLiteral("Логистика"), QStringLiteral("Новиков Ян"), {"303"}};
    outcome = publish(format, directory);
    QVERIFY2(outcome.code == 0, qPrintable(outcome.err));
    const PhoneView after = view(format);
    QVERIFY2(after.faults.isEmpty(), qPrintable(after.faults.join(QLatin1Char('\n'))));
    QCOMPARE(sorted(after.entries), sorted(expectedEntries(changed, format)));
    QCOMPARE(after.menu, (QStringList{"Бухгалтерия", "Логистика", "Отдел кадров",
                                      "Отдел не указан"}));
    // The old department's files are gone with the old folder.
    QCOMPARE(after.files, filesIn(folder(format)));
    QVERIFY(leftovers(m_root.path()).isEmpty());
}

void TestPhones::hostileValuesStayWellFormed_data()
{
    everySubscriberOnceInEachFormat_data();
}

void TestPhones::hostileValuesStayWellFormed()
{
    QFETCH(QString, format);
    Fixture fixture;
    // 1,000 characters where the engine takes them; the server holds a column's width at most.
    const auto longest = [](int column, QChar c) {
        // The last letter differs from the rest, so a value that lost its end cannot pass for the
        // whole one.
        const int size = Fixture::onServer() ? SubscriberRecord::width(column) : 1000;
        return QString(size - 1, c) + QChar(u'Я');
    };
    using C = SubscriberRecord::Column;
    // Holds an "&amp;" that is already escaped and must come back as those very characters:
    // written unescaped, the phone would show a plain "&".
    const QString markup = QStringLiteral("\"К\" <b>&amp;'О', т;</b>");
    const QString department = QStringLiteral("<Отдел> & \"Ко\";\nвторая строка");
    const QString longName = longest(C::Fio, QChar(u'Щ'));
    const QString longDepartment = longest(C::Viddil, QChar(u'Ж'));
    // Line breaks and control characters turn into spaces, "\r\n" into a single one. The numbers
    // are split at commas and semicolons and lose their hyphens: "12-34,56-78;90" gives 1234, 5678
    // and 90, with the internal 7 before them and "<s>" dropped.
    QList<Subscriber> subscribers{
        {rowOf(QStringLiteral("Москва"), department, QString(), markup + QStringLiteral("\r\nИван"),
               QStringLiteral("12-34,56-78;90"), QStringLiteral("<s>;7")),
         QStringLiteral("<Отдел> & \"Ко\"; вторая строка"), markup + QStringLiteral(" Иван"),
         {"7", "1234", "5678", "90"}},
        // A number longer than any network's, where the engine holds one.
        {rowOf(longest(C::Sity, QChar(u'Г')), longDepartment, longest(C::Posada, QChar(u'Д')),
               longName, QStringLiteral("1"),
               Fixture::onServer() ? QString() : QString(1000, QChar(u'5'))),
         longDepartment, longName, {"1"}},
        {rowOf(QStringLiteral("Москва"), QStringLiteral("Тест\tтаб"), QString(),
               QStringLiteral("Контроль\x01символ"), QString(), QStringLiteral("8")),
         QStringLiteral("Тест таб"), QStringLiteral("Контроль символ"), {"8"}},
    };
    const QString directory = fixture.create(rowsOf(subscribers));
    const Outcome outcome = publish(format, directory);
    QVERIFY2(outcome.code == 0, qPrintable(outcome.err));
    // "<s>" and the 1,000 fives are no numbers to dial.
    QVERIFY2(outcome.out.contains(QStringLiteral("длиннее 32 знаков: %1")
                                      .arg(Fixture::onServer() ? 1 : 2)),
             qPrintable(outcome.out));
    const PhoneView phones = view(format);
    QVERIFY2(phones.faults.isEmpty(), qPrintable(phones.faults.join(QLatin1Char('\n'))));
    // The long name has already been cut for Cisco in here; the department follows the menu's
    // limit and is cut below to 63 characters and an ellipsis. Entries of other departments do not
    // contain the long name, so replace() leaves them as they are.
    QStringList expected = expectedEntries(subscribers, format);
    if (format == QLatin1String("cisco")) {
        // A menu item takes 64 characters.
        for (QString &entry : expected)
            entry.replace(longDepartment + QStringLiteral(" |"),
                          longDepartment.left(63) + QChar(0x2026) + QStringLiteral(" |"));
    }
    QCOMPARE(sorted(phones.entries), sorted(expected));
}

// Exit code 1 stands for a refusal while running, 2 for a command line that is wrong in itself. In
// both cases what was there before must remain.
void TestPhones::refusesWhatItMustNotReplace()
{
    Fixture fixture;
    const QString directory = fixture.create(rowsOf(baseDirectory()));
    const QString base = QStringLiteral("http://phones.example.org/p/");

    // Someone's folder of other files, given by mistake.
    const QString foreign = fixture.dir() + QStringLiteral("/www");
    QVERIFY(QDir().mkpath(foreign));
    QVERIFY(writeTextFile(foreign + QStringLiteral("/index.html"), QStringLiteral("site")));
    Outcome outcome = runTool({"phones", "yealink", foreign, "--from", directory, "--url", base});
    QCOMPARE(outcome.code, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("записала не эта команда")),
             qPrintable(outcome.err));
    // Hidden names are listed as well, so a stray mark or a half-written folder inside the foreign
    // one would be noticed.
    QCOMPARE(QDir(foreign).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{"index.html"});

    // The books of another format.
    const QString cisco = fixture.dir() + QStringLiteral("/cisco");
    // The folder does not exist yet; the tool creates it, and the refusals below are then tried
    // against real Cisco books.
    outcome = runTool({"phones", "cisco", cisco, "--from", directory, "--url", base});
    QCOMPARE(outcome.code, 0);
    const QSet<QString> ciscoFiles = filesIn(cisco);
    outcome = runTool({"phones", "yealink", cisco, "--from", directory, "--url", base});
    QCOMPARE(outcome.code, 1);
    QVERIFY2(outcome.err.contains(QStringLiteral("формата cisco")), qPrintable(outcome.err));
    QCOMPARE(filesIn(cisco), ciscoFiles);

    // A file, and a symbolic link, where the folder should be.
    const QString file = fixture.dir() + QStringLiteral("/file");
    QVERIFY(writeTextFile(file, QStringLiteral("x")));
    outcome = runTool({"phones", "grandstream", file, "--from", directory});
    QCOMPARE(outcome.code, 1);
    QVERIFY(QFileInfo(file).isFile());
    const QString link = fixture.dir() + QStringLiteral("/link");
    // The link leads to a folder with books of the same format, which would be accepted under its
    // own name, so the refusal can come only from its being a link.
    QVERIFY(QFile::link(cisco, link));
    outcome = runTool({"phones", "cisco", link, "--from", directory, "--url", base});
    QCOMPARE(outcome.code, 1);
    QVERIFY(QFileInfo(link).isSymLink());

    // Command lines that cannot be right.
    const QList<QStringList> wrong{
        {"phones", "snom", cisco, "--from", directory},
        {"phones", "yealink", cisco, "--from", directory},
        {"phones", "cisco", cisco, "--from", directory, "--url", "ftp://host/p/"},
        {"phones", "cisco", cisco, "--from", directory, "--url", "http://h/" + QString(250, 'p')},
        {"phones", "grandstream", cisco, "--from", directory, "--url", base},
        {"phones", "cisco", cisco, "--from", directory, "--url", base, "--search", "NOPE=1"},
    };
    // In order: an unknown format, a missing --url, an address that is not HTTP, one of 259
    // characters where Cisco takes 256, a --url for the format that has no links, and an unknown
    // search field.
    for (const QStringList &arguments : wrong) {
        outcome = runTool(arguments);
        QVERIFY2(outcome.code == 2, qPrintable(arguments.join(QLatin1Char(' '))));
    }
    QCOMPARE(filesIn(cisco), ciscoFiles);
    QVERIFY(leftovers(fixture.dir()).isEmpty());
}

void TestPhones::aFailedRunLeavesTheServedBooks()
{
    Fixture fixture;
    const QString format = QStringLiteral("yealink");
    const QString directory = fixture.create(rowsOf(baseDirectory()));
    Outcome outcome = publish(format, directory);
    QVERIFY2(outcome.code == 0, qPrintable(outcome.err));
    // The state that must survive every failure below; the last lines compare it byte for byte.
    const PhoneView served = view(format);

    // A directory that fails while its rows are read.
    try {
        // Calls the library directly and not through the tool, because only so can a callback be
        // passed that throws in the middle of the work. The exception must come through unchanged;
        // if write() returns normally, QFAIL ends the test.
        RemotePhoneBooks::write(RemotePhoneBooks::Format::Yealink,
                                DirectoryLocation::fromArgument(directory), folder(format), {},
                                m_site->url(format + QLatin1Char('/')),
                                [](qint64, qint64) { throw DataError(QStringLiteral("обрыв")); });
        QFAIL("the failure was not passed on");
    } catch (const DataError &error) {
        QVERIFY2(error.message().contains(QStringLiteral("обрыв")), qPrintable(error.message()));
    }
    // A directory that is not there, or a server that is down.
    if (Fixture::onServer()) {
        StoppedServer stopped;
        outcome = publish(format, directory);
        QCOMPARE(outcome.code, 1);
        QVERIFY2(outcome.err.contains(QStringLiteral("Не удалось прочитать справочник")),
                 qPrintable(outcome.err));
    } else {
        outcome = publish(format, fixture.dir() + QStringLiteral("/absent.db"));
        QCOMPARE(outcome.code, 1);
    }
    // A folder beside which nothing can be written.
    QVERIFY(fixture.protect(m_root.path()));
    // The directory itself is sound here, so the failure comes from the place of writing, and the
    // message must name the folder.
    outcome = publish(format, directory);
    QCOMPARE(outcome.code, 1);
    QVERIFY2(outcome.err.contains(folder(format)), qPrintable(outcome.err));

    const PhoneView still = view(format);
    QVERIFY2(still.faults.isEmpty(), qPrintable(still.faults.join(QLatin1Char('\n'))));
    // Compares names and contents together, so a missing, added or altered file is found.
    QCOMPARE(still.bodies, served.bodies);
    QVERIFY(leftovers(m_root.path()).isEmpty());
}

void TestPhones::aPhoneNeverFetchesAMixedBook()
{
    // Two directories whose books differ in every file; while the tool replaces one with the
    // other again and again, every fetch gets one of the two whole.
    Fixture fixture;
    QList<FixtureRow> first = rowsOf(baseDirectory());
    QList<FixtureRow> second = first;
    // Lengthens the names so that the two books differ in size too; the check at the end tells a
    // whole book by its size.
    for (FixtureRow &row : second)
        row[3] = row[3] + QStringLiteral(" второй");
    const QStringList directories{fixture.create(first, QStringLiteral("first.db")),
                                  fixture.create(second, QStringLiteral("second.db"))};
    const QString format = QStringLiteral("grandstream");
    QList<QByteArray> books;
    // Each book is fetched right after its own publish and before the next replaces it, so
    // books[i] belongs to directories[i].
    for (const QString &directory : directories) {
        const Outcome outcome = publish(format, directory);
        QVERIFY2(outcome.code == 0, qPrintable(outcome.err));
        books << fetch(m_site->url(QStringLiteral("grandstream/phonebook.xml"))).body;
    }
    // An empty body would mean a failed fetch, and two equal books would leave nothing for the
    // test to tell apart.
    QVERIFY(books[0] != books[1] && !books[0].isEmpty());
    // Fetched again and again over one kept-alive connection, far faster than a fetch a
    // process, while the books are replaced.
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("-w"),
                          QStringLiteral("%{http_code} %{size_download}\\n")};
    // curl pairs each -o with one address. An address without its own would send its body to
    // standard output, among the answers read below.
    for (int i = 0; i < 4000; ++i)
        arguments << QStringLiteral("-o") << QStringLiteral("/dev/null")
                  << m_site->url(QStringLiteral("grandstream/phonebook.xml"));
    QProcess curl;
    curl.start(QStringLiteral("curl"), arguments);
    QVERIFY(curl.waitForStarted(5000));
    int runs = 0;
    // Goes on replacing for as long as curl fetches, and at least twice. The second directory's
    // book is in place at the start, so beginning with the first makes each run a real change.
    while (curl.state() != QProcess::NotRunning || runs < 2) {
        const Outcome outcome = publish(format, directories[runs++ % 2]);
        QVERIFY2(outcome.code == 0, qPrintable(outcome.err));
        // No event loop runs in this function, so this wait of zero length is what lets QProcess
        // notice that curl has ended; without it the state would not change and the loop might not
        // finish.
        curl.waitForFinished(0);
    }
    QVERIFY(curl.state() == QProcess::NotRunning || curl.waitForFinished(30000));
    QCOMPARE(curl.exitCode(), 0);
    const QStringList answers =
        QString::fromUtf8(curl.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(answers.size(), 4000);
    // An answer is whole when its status is 200 and its size is that of one of the two books. A
    // 404 in the gap between two folders, or a download cut short, matches neither.
    const QSet<QString> whole{QStringLiteral("200 %1").arg(books[0].size()),
                              QStringLiteral("200 %1").arg(books[1].size())};
    for (const QString &answer : answers)
        QVERIFY2(whole.contains(answer), qPrintable(answer));
    // The loop makes two runs in any case; a third happens only if curl was still seen running
    // after the second, so this proves that books were replaced during the fetching.
    QVERIFY(runs > 2);
}

// Needs no display, only a QCoreApplication. The include after it brings in the meta-object code
// that Q_OBJECT requires for a class defined in a source file.
QTEST_GUILESS_MAIN(TestPhones)
#include "tst_phones.moc"
