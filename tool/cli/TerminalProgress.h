#pragma once

#include "common/Progress.h"

#include <QElapsedTimer>
#include <QString>

#include <cstdio>

// Shows how far a long run has come as a percentage on one line of a terminal, redrawn in
// place. Shows nothing for runs shorter than half a second, and nothing at all when the
// stream is not a terminal, so that scripts and logs get only the final message.
class TerminalProgress final
{
public:
    TerminalProgress(QString label, std::FILE *stream = stderr);
    ~TerminalProgress();
    TerminalProgress(const TerminalProgress &) = delete;
    TerminalProgress &operator=(const TerminalProgress &) = delete;

    void show(qint64 done, qint64 total);
    // A callback for the long operations, bound to this object.
    Progress callback();

private:
    static constexpr qint64 QuietMs = 500;
    static constexpr qint64 RedrawMs = 100;

    QString m_label;
    std::FILE *m_stream = nullptr;
    bool m_terminal = false;
    bool m_shown = false;
    qint64 m_lastDraw = -RedrawMs;
    QElapsedTimer m_clock;
};
