#pragma once

#include <QString>

class PhoneDirectory;
class PhoneFolder;

// The directory objects of Cisco's IP phone services (CiscoIPPhone XML), paged as the phones
// take them: "index.xml", a CiscoIPPhoneMenu with a MenuItem (Name, URL) per department, at
// most 100 to a page ("index-2.xml"… linked by a "Далее" soft key); for each department
// "dept-NNNN.xml" and its further pages "dept-NNNN-P.xml", CiscoIPPhoneDirectory objects of at
// most 32 DirectoryEntry each, with soft keys to dial, to edit the number before dialling, to
// go to the next page and to go back. A DirectoryEntry holds one Telephone: the internal
// number, which a desk phone behind the exchange dials, or lacking one the city number. Names
// are cut to what the objects take (Title, Prompt and a DirectoryEntry's Name 32 characters, a
// MenuItem's Name 64) and end with "…" where cut. UTF-8, declared in the XML header.
namespace CiscoBook {

constexpr int EntriesPerPage = 32;
constexpr int ItemsPerMenu = 100;
constexpr int MaxUrlLength = 256;
// The longest file name written, for checking the URLs' length beforehand.
QString longestFileName(int departments);

// baseUrl is where the folder is served, ending in "/".
void write(const PhoneDirectory &directory, PhoneFolder &folder, const QString &baseUrl);

} // namespace CiscoBook
