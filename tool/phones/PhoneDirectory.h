#pragma once

#include "common/Progress.h"
#include "core/SearchStatement.h"

#include <QString>
#include <QStringList>

#include <vector>

class DirectoryLocation;

// One subscriber as a phone lists it: a name and the numbers to dial.
struct PhoneEntry
{
    QString name;        // one line: the full name, or what else names the row
    QString lastName;    // of a full name, its first word (the surname); empty otherwise
    QString givenNames;  // of a full name, the words after the surname
    QStringList numbers; // the internal numbers first, then the city numbers
    int internalCount = 0;
};

// The subscribers of one department as a phone's menu shows them.
struct PhoneGroup
{
    QString name;
    std::vector<PhoneEntry> entries;
};

// The directory's subscribers (or a search's) read for desk phones: grouped by department,
// as the printed book groups them, the groups in the order of their names (departments
// without a name last) and the subscribers in a group by name. A department of the same name
// in several cities is a group per city, named "Отдел (Город)". A row is an entry when it has a
// number to dial; it is named by the full name, or lacking one by the position, the
// department or its first number. Every row is read in one state of the directory.
class PhoneDirectory final
{
public:
    struct Counts
    {
        qint64 rows = 0;
        qint64 entries = 0;
        qint64 withoutNumber = 0;  // rows left out: nothing in them can be dialled
        qint64 droppedNumbers = 0; // parts of a number column that are no dial string
    };

    // Throws DataError.
    static PhoneDirectory read(const DirectoryLocation &directory, const SearchCriteria &criteria,
                               const Progress &progress = {});

    const std::vector<PhoneGroup> &groups() const { return m_groups; }
    const Counts &counts() const { return m_counts; }

    // The name of a group of rows without a department.
    static QString noDepartment() { return QStringLiteral("Отдел не указан"); }

private:
    std::vector<PhoneGroup> m_groups;
    Counts m_counts;
};
