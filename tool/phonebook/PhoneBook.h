#pragma once

#include "common/Progress.h"

#include <QString>

class DirectoryLocation;

// The whole directory as a printable phone book in PDF: A4 pages, a title line with the
// directory's name and the date, subscribers grouped by city and then by department (both
// alphabetically, rows without either last), sorted by full name within a group, and page
// numbers "стр. N из M". Text is set in DejaVu Sans, embedded in the file, so that it prints the
// same anywhere and can be selected and searched.
//
// The rows are read once, all in one state of the directory, and kept for the layout's passes
// in one block of their texts' bytes (a few bytes more per value), so that a change by another
// program meanwhile never shows in part of the book; the PDF is written page by page. The
// directory is a file or, as the program's argument names it, a server. The file appears only
// once complete and never replaces another.
class PhoneBook final
{
public:
    struct Result
    {
        qint64 rows = 0;
        int pages = 0;
    };

    // Needs a QGuiApplication (any platform, "offscreen" will do). Throws DataError.
    static Result write(const DirectoryLocation &directory, const QString &pdfFile,
                        const Progress &progress = {});

    // The book's title line without its date: a file by its name, a server by its database.
    static QString title(const DirectoryLocation &directory);
};
