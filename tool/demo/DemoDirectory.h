#pragma once

#include "common/Progress.h"
#include "core/SubscriberRecord.h"

#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>
#include <memory>

class DirectoryLocation;

// A synthetic staff directory of a large Russian manufacturing company, for trying the program
// and for measuring it. Every value is made from the row's number alone, so the same count
// always gives the same rows, and the first N rows of a larger directory are a directory of N.
//
// What it looks like:
// - cities: twenty, with their own telephone codes; the head office city holds about a third;
// - departments: about three hundred names; HalfDepartment holds half of all rows and
//   OnePercentDepartment one in a hundred (the shares below, in thousandths, are the exact odds
//   of each row), so that searches can be measured on a large and a small share of the table;
// - positions: a few hundred, the common ones more often;
// - full names "Фамилия Имя Отчество" (shortened to initials where the full form would not fit
//   the column), e-mail addresses made from them and city telephone numbers are all distinct
//   for up to a million rows, save for one row in a hundred repeating an earlier person (one
//   person in two posts) and three in a hundred sharing the previous row's telephone;
// - internal telephones and rooms repeat, as they do in offices;
// - about 1 % of cities and positions, 2 % of city telephones, 3 % of e-mail addresses, 5 % of
//   internal telephones and 8 % of rooms are blank; names never are.
// Every value fits its column's width.
class DemoDirectory final
{
public:
    static constexpr QStringView HalfDepartment = u"Цех основного производства";
    static constexpr QStringView OnePercentDepartment = u"Юридический отдел";
    static constexpr int HalfDepartmentPerMille = 500;
    static constexpr int OnePercentDepartmentPerMille = 10;

    // Values in UTF-8 in table order; a blank value is a null view.
    using Row = std::array<QByteArrayView, SubscriberRecord::ColumnCount>;

    DemoDirectory();
    ~DemoDirectory();
    DemoDirectory(const DemoDirectory &) = delete;
    DemoDirectory &operator=(const DemoDirectory &) = delete;

    // The row with this number, counted from 0. The views stay valid until the next call.
    const Row &row(qint64 number);

    // Makes a new directory file, or a new table on a server, holding rows 0 to count - 1, in
    // one transaction. Refuses an existing file or table, and leaves none behind when it fails.
    // Throws DataError.
    static void write(const DirectoryLocation &directory, qint64 count,
                      const Progress &progress = {});

private:
    // The names, titles and codes that rows are made from, built once per generator.
    struct Vocabulary;
    // The texts of the row made last, which its views point into.
    struct RowTexts;

    std::unique_ptr<const Vocabulary> m_vocabulary;
    std::unique_ptr<RowTexts> m_texts;
    Row m_row{};
};
