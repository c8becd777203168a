#pragma once

#include "core/SubscriberRecord.h"

#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <vector>

// The seven search criteria, one per searchable column, in the search window's order.
// A criterion is filled when its text has at least one character; texts are used as typed.
struct SearchCriteria
{
    static constexpr int Count = 7;
    // The column each criterion compares, in criterion order.
    static const std::array<SubscriberRecord::Column, Count> &columns();
    // Their names, in that order, separated by commas, as the help and its messages list them.
    static QString columnNames();

    std::array<QString, Count> texts;
};

// One condition of a search: the column's value equals the text exactly, as a whole.
struct SearchCondition
{
    int column = 0;
    QString value;
};

// A selection statement with one parameter marker per filled criterion, and the values to
// bind to them in order. The criterion texts never become part of the statement's text.
// The same search as conditions, one per filled criterion in the same order, is what the
// search result runs: each engine words it in its own language.
struct SearchStatement
{
    QString text;
    QStringList values;
    std::vector<SearchCondition> conditions;
};

SearchStatement BuildSearchStatement(const SearchCriteria &criteria);

// The search's condition in an engine's words: "(COLUMN = marker)" for each condition, joined by
// conjunction; column(c) words the name of column c, marker(i) the i-th parameter, from 1, and
// equals the comparison.
QString SearchWhereClause(const std::vector<SearchCondition> &conditions,
                          const std::function<QString(int column)> &column,
                          const std::function<QString(int parameter)> &marker,
                          QLatin1StringView conjunction,
                          QLatin1StringView equals = QLatin1StringView("="));
