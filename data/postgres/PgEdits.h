#pragma once

#include "postgres/PgValueLimits.h"
#include "storage/StorageEdits.h"

#include <functional>
#include <optional>

class DataError;
class PgConnection;
class PgParams;
class PgReads;
class PgSession;
class QString;

// The edits of the directory on a PostgreSQL server, in its PgSession.
class PgEdits final : public StorageEdits
{
public:
    PgEdits(PgSession &session, PgReads &reads);

    qint64 insertRow(const RowValues &values) override;
    bool updateRow(qint64 id, unsigned changed, const RowValues &values,
                   const RowValues &stored) override;
    bool deleteRow(qint64 id, const RowBlock &shown, int shownRow) override;

    // A write refused for want of a right (SQLSTATE 42501) told in words the user can act on:
    // the fields this account may not fill or change, the table it may not write at all, or,
    // with every right there, the row security rule that the new values break. The rights
    // are looked up after the refusal, as the server sees them now. privilege is the
    // statement's ("INSERT", "UPDATE", "DELETE"); changed has a bit for each column written.
    // Any other failure is returned as it was.
    DataError refusal(const DataError &error, const char *privilege, unsigned changed);
    // Throws the refusal of an insert or update (privilege as for refusal()): one of a value
    // told with the field that holds it among the columns whose bit is set, one of a right as
    // refusal() tells it.
    [[noreturn]] void refuseWrite(const DataError &error, const char *privilege,
                                  const RowValues &values, unsigned columns);

private:
    // Runs a write of one row that holds only while the row still holds what it checks, and so
    // is safe to repeat: once more when the server dropped the session under it. Whether it
    // wrote the row, the first write stamped (lastWrite()); none when the session dropped and
    // the repeat found nothing to write, so that only the row can tell whether the first write
    // was made. Any other failure goes to refuse, which throws.
    std::optional<bool> writeOneRow(const QString &statement, const PgParams &params,
                                    const std::function<void(const DataError &error)> &refuse);

    PgSession &m_session;
    PgConnection &m_connection;
    PgReads &m_reads;
    PgValueLimits m_limits;
};
