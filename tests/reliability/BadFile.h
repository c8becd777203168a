#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// A directory file that cannot be shown, of one kind: missing, empty, not a database, cut
// short, a Paradox table, a database without a usable RedEzo table, one
// whose RedEzo would run code that came with the file, or something that is not a file.
// Each test makes its own.
struct BadFile
{
    const char *name = nullptr;
    void (*make)(const QString &file) = nullptr;
    bool isDatabase = false;        // the engine can check it afterwards
    const char *expected = nullptr; // part of the error's text that says what is wrong
    bool searchable = false;        // a search over it still finds rows

    static const QList<BadFile> &all();
    // The file's bytes; empty when there is no file.
    static QByteArray contents(const QString &file);
};
