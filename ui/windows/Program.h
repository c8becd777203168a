#pragma once

#include "app/PasswordPrompt.h"
#include "postgres/PgSessionShare.h"
#include "windows/Unit1.h"
#include "windows/Unit4.h"

class DirectoryLocation;

// The program's four windows, created once in their order (splash, directory, and with the
// directory window its search and about windows) and wired to each other and to the globals
// that name them. main and the tests build the program through this one class, so that no
// command can reach a window that was not made.
class Program final
{
public:
    Program();
    ~Program();
    Program(const Program &) = delete;
    Program &operator=(const Program &) = delete;

    // Runs the creation handlers, each failure shown in the error box, and shows the splash
    // window, unless a long error box has already seen the first tick hand over.
    void start();
    // Where the directory and its searches are, instead of "Redezo.db" in the working
    // directory; a server's password that libpq cannot find is asked for in the password box,
    // and the record panel, grids, searches and pick lists share one server session.
    void setLocation(DirectoryLocation location);

    TForm1 &splash() { return m_form1; }
    TForm4 &directory() { return m_form4; }
    PgSessionShare &sessions() { return m_sessions; }

private:
    // Made first and gone last: the directory's connections may ask it until they close.
    PasswordPrompt m_passwords;
    // The one server session that the windows' datasets share, closed while the program idles.
    PgSessionShare m_sessions;
    TForm1 m_form1;
    TForm4 m_form4;
};
