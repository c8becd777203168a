#pragma once

#include <QByteArray>
#include <QString>

// The session with the directory that every other role of its storage works in: opening,
// closing, what the opening learnt, and the change token. Each engine implements it once, and
// its other roles share that one connection.
//
// Every failure throws DataError with a Russian sentence where the engine's own text alone
// would not say what failed, and the engine's text.
class StorageSession
{
public:
    enum class Access
    {
        ReadWrite, // reading only where the engine allows no more
        ReadOnly,  // never writes, whatever is asked
        Append     // for the data tool's appends: refuses at once what it could not write to
    };

    virtual ~StorageSession() = default;
    StorageSession(const StorageSession &) = delete;
    StorageSession &operator=(const StorageSession &) = delete;

    // Connects and checks that the table is there with the eight columns. Never creates
    // anything. On failure the storage stays closed; its kind is NotFound only where nothing at
    // all is there (no file), NotDirectory where what is there is no directory (on the server,
    // a database without the table).
    virtual void open(Access access) = 0;
    // Connects read-only without looking at the table, for StorageReads::select() alone: any
    // other statement may read what it likes.
    virtual void openForStatements() = 0;
    virtual void close() = 0;
    // Closes until an open that is expected soon. An engine whose connecting is costly (a
    // server: a new session and its password check) keeps its session for that open, which
    // still checks the table and connects afresh when the session no longer serves; the file
    // is simply closed.
    virtual void pause() { close(); }
    virtual bool isOpen() const = 0;
    // The directory as messages name it (a path; a server and database, never a password).
    virtual QString name() const = 0;
    // Whether anything may be written, as learnt at the opening: false where the engine took
    // the directory read-only (a file it could open for reading only) or this account may write
    // nothing there (no right to add, change or delete rows; a server that takes only reads).
    // A write may still be refused later, and is then told as it fails.
    virtual bool canWrite() const { return true; }
    // Whether rules of the engine's may keep this account from changing or deleting rows it
    // reads, with no error: the write then simply finds no row (the server's row security).
    virtual bool rowRulesLimitWrites() const { return false; }

    // A value that moves with every committed change to the table by anyone, this program
    // included. Empty when the engine cannot tell; then nothing may be taken as unchanged.
    virtual QByteArray changeToken() = 0;

protected:
    StorageSession() = default;
};
