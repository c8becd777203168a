/*
 * Builds the session with its roles, and closes it while the role that its closing callback calls
 * still lives.
 */
#include "sqlite/SqliteStorage.h"

SqliteStorage::SqliteStorage(QString path)
    : m_session(std::move(path)), m_reads(m_session), m_edits(m_session),
      m_schema(m_session, m_reads), m_bulkLoad(m_session, m_schema), m_sync(m_session, m_bulkLoad),
      m_history(m_session), m_image(m_session, m_bulkLoad)
{}

SqliteStorage::~SqliteStorage()
{
    m_session.close();
}
