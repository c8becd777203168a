#pragma once

#include <QString>

class PhoneDirectory;
class PhoneFolder;

// Yealink's remote phone book, which Fanvil's phones read too: "index.xml", a
// YealinkIPPhoneMenu with a MenuItem (Name, URL) per department, each URL naming the
// department's "dept-NNNN.xml", a YealinkIPPhoneDirectory with a DirectoryEntry per subscriber
// (Name, then a Telephone per number: the internal ones first, then the city ones); and
// "all.xml", every subscriber in one YealinkIPPhoneDirectory, for a phone set up with a flat
// book or searching all of it. UTF-8 throughout.
namespace YealinkBook {

// baseUrl is where the folder is served, ending in "/".
void write(const PhoneDirectory &directory, PhoneFolder &folder, const QString &baseUrl);

} // namespace YealinkBook
