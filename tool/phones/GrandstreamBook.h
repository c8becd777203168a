#pragma once

class PhoneDirectory;
class PhoneFolder;

// Grandstream's downloadable phone book (the GXP series' XML phone book): one "phonebook.xml",
// the name the phones ask for under their "Phonebook XML Server Path". An AddressBook with a
// pbgroup (id, name) per department and a Contact per subscriber: LastName the surname and
// FirstName the given names of a full name (another name whole in FirstName), a
// Phone type="Work" (phonenumber, accountindex 0: the first account) per number, the internal
// ones first and Primary 0 so that the first is dialled, and Group, the department's id.
namespace GrandstreamBook {

// The contacts a GXP phone keeps; more are written, and the command warns.
constexpr int ContactLimit = 2000;

void write(const PhoneDirectory &directory, PhoneFolder &folder);

} // namespace GrandstreamBook
