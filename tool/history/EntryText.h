#pragma once

#include "storage/StorageHistory.h"

#include <QString>

// An entry of the directory's history as the data tool shows it: one line, in Russian.
namespace EntryText {

// "№ 12  2024-05-01 10:22:33  petrov, kelvo  изменение строки 17: Должность «инженер» →
// «ведущий инженер»", with only the changed columns; an added or deleted row with its values
// that are not blank. Empty for an entry that is not shown (a statement that changed nothing).
QString line(const StorageHistory::Entry &entry);
// What the entry did, in a few words: "изменение строки 17".
QString what(const StorageHistory::Entry &entry);
// Whether the text is found, letter case aside, in a value before or after, the account or
// the application.
bool mentions(const StorageHistory::Entry &entry, const QString &text);

} // namespace EntryText
