#pragma once

#include <span>

// The words a demo directory is made of: cities with their dialling codes, departments,
// positions and people's names, all Russian.
namespace DemoWords {

struct City
{
    const char *name;
    const char *code; // three or four digits
};

// Departments other than the two of fixed share; a number n above 1 makes "Name № 1" to
// "Name № n", as large firms number their like units.
struct DepartmentKind
{
    const char *name;
    int units;
};

extern const std::span<const City> cities;
extern const std::span<const DepartmentKind> departmentKinds;
// Positions that take "Ведущий", "Старший", "Главный" (ranks) or a category.
extern const std::span<const char *const> specialists;
extern const std::span<const char *const> ranks;
extern const std::span<const char *const> categories;
// Workers' trades, which take a grade.
extern const std::span<const char *const> trades;
extern const std::span<const char *const> grades;
// "начальник " or "заместитель начальника " and the unit they head.
extern const std::span<const char *const> chiefs;
extern const std::span<const char *const> units;
extern const std::span<const char *const> others;
// Surnames in their masculine form; the feminine one follows the usual endings.
extern const std::span<const char *const> surnames;
// As many women's names as men's.
extern const std::span<const char *const> maleNames;
extern const std::span<const char *const> femaleNames;
// Masculine and feminine.
extern const std::span<const char *const[2]> patronymics;

} // namespace DemoWords
