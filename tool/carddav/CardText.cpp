#include "carddav/CardText.h"

#include <QList>

CardText::CardText(const QByteArray &card)
{
    m_unfolded.reserve(card.size());
    for (qsizetype i = 0; i < card.size(); ++i) {
        // A line break followed by a space or a tab continues the line (CRLF, or a bare LF
        // some servers keep).
        if (card[i] == '\r' && i + 2 < card.size() && card[i + 1] == '\n' &&
            (card[i + 2] == ' ' || card[i + 2] == '\t')) {
            i += 2;
            continue;
        }
        if (card[i] == '\n' && i + 1 < card.size() && (card[i + 1] == ' ' || card[i + 1] == '\t')) {
            ++i;
            continue;
        }
        m_unfolded += card[i];
    }
}

QString CardText::value(const char *name) const
{
    const QByteArray wanted = QByteArray(name).toUpper();
    for (QByteArray line : m_unfolded.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        // The name ends at the first ";" or ":"; a parameter's value may hold a quoted ":".
        qsizetype colon = -1;
        qsizetype nameEnd = -1;
        bool quoted = false;
        for (qsizetype i = 0; i < line.size(); ++i) {
            const char c = line[i];
            if (c == '"')
                quoted = !quoted;
            else if (!quoted && (c == ';' || c == ':') && nameEnd < 0)
                nameEnd = i;
            if (!quoted && c == ':') {
                colon = i;
                break;
            }
        }
        if (colon < 0)
            continue;
        QByteArray property = line.left(nameEnd).toUpper();
        if (const qsizetype dot = property.indexOf('.'); dot >= 0)
            property = property.mid(dot + 1);
        if (property != wanted)
            continue;
        const QString raw = QString::fromUtf8(line.mid(colon + 1));
        QString out;
        out.reserve(raw.size() + 1); // not null, even for an empty value
        for (qsizetype i = 0; i < raw.size(); ++i) {
            if (raw[i] == QLatin1Char('\\') && i + 1 < raw.size()) {
                const QChar next = raw[++i];
                out += (next == QLatin1Char('n') || next == QLatin1Char('N')) ? QChar(u'\n') : next;
            } else {
                out += raw[i];
            }
        }
        return out;
    }
    return {};
}
