/*
 * Throttles progress reports by a clock started at construction, draws the accepted ones as a
 * percentage over the same terminal line, and wipes that line on destruction.
 */
#include "cli/TerminalProgress.h"

#include <algorithm>

#include <unistd.h>

TerminalProgress::TerminalProgress(QString label, std::FILE *stream)
    : m_label(std::move(label)), m_stream(stream), m_terminal(isatty(fileno(stream)) == 1)
{
    m_clock.start();
}

TerminalProgress::~TerminalProgress()
{
    if (m_shown) { // wipe the line, so that the final message stands alone
        std::fputs("\r\033[K", m_stream);
        std::fflush(m_stream);
    }
}

void TerminalProgress::show(qint64 done, qint64 total)
{
    const qint64 now = m_clock.elapsed();
    if (!m_terminal || now < QuietMs || now - m_lastDraw < RedrawMs || total <= 0)
        return;
    m_lastDraw = now;
    m_shown = true;
    // 45 of 60 gives 4500 / 60 = 75; a count past the total stays at 100.
    const int percent = int(std::clamp(done * 100 / total, qint64(0), qint64(100)));
    const QByteArray line =
        QStringLiteral("\r%1: %2 %").arg(m_label, QString::number(percent)).toLocal8Bit();
    std::fputs(line.constData(), m_stream);
    std::fflush(m_stream);
}

Progress TerminalProgress::callback()
{
    // The callback holds a bare pointer to this object, so it must not be called once the object
    // is gone.
    return [this](qint64 done, qint64 total) { show(done, total); };
}
