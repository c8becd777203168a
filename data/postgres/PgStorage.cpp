/*
 * Wires every role to one session and closes that session while the roles that refer to it still
 * exist.
 */
#include "postgres/PgStorage.h"

PgStorage::PgStorage(std::shared_ptr<PgConnection> connection)
    : m_session(std::move(connection)), m_reads(m_session), m_edits(m_session, m_reads),
      m_schema(m_session, m_reads), m_history(m_session),
      m_bulkLoad(m_session, m_schema, m_history),
      m_sync(m_session, m_edits, m_bulkLoad), m_image(m_session, m_bulkLoad)
{}

PgStorage::~PgStorage()
{
    m_session.close();
}
