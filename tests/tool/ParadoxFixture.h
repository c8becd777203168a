#pragma once

#include "Fixture.h"

#include <QByteArray>
#include <QList>
#include <QString>

// Writes Paradox tables with pxlib: text columns holding bytes of a DOS or Windows code page.
class ParadoxFixture final
{
public:
    struct Field
    {
        QByteArray name;
        int type = 1; // pxlib's field type; 1 is text ("alpha")
        int length = 0;
    };

    // The eight subscriber columns with their widths.
    static QList<Field> subscriberFields();

    // Makes the table at path with these rows (values of text columns given as Unicode, stored
    // in the code page; a null value stored as zero bytes). Fails the test on an error.
    static void write(const QString &path, const QList<FixtureRow> &rows, int codePage,
                      const QList<Field> &fields = subscriberFields());
    // The bytes of text in a code page ("CP1251", "CP866"), by the C library's iconv.
    static QByteArray encode(const QString &text, const char *codePage);
};
