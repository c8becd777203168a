#include "postgres/PgStorage.h"

PgStorage::PgStorage(const PgAddress &address, PasswordSource *passwords)
    : m_session(address, passwords), m_reads(m_session), m_edits(m_session, m_reads),
      m_schema(m_session, m_reads), m_bulkLoad(m_session, m_schema),
      m_sync(m_session, m_edits, m_bulkLoad)
{}

PgStorage::~PgStorage()
{
    m_session.close();
}
