#pragma once

#include "Progress.h"

#include <QString>
#include <QStringList>

#include <memory>

class QTextStream;
class TerminalProgress;

// The data tool's commands: create, import, export, import-paradox and demo. Messages for the
// user go to out, errors to err, both in Russian; the command names stay in English.
class DataTool final
{
public:
    enum ExitCode
    {
        Success = 0,
        Failure = 1, // the command was understood but could not be done
        Usage = 2    // the command line itself is wrong
    };

    DataTool(QTextStream &out, QTextStream &err);
    ~DataTool();
    DataTool(const DataTool &) = delete;
    DataTool &operator=(const DataTool &) = delete;

    // arguments without the program's name.
    int run(const QStringList &arguments);
    // Shows the progress of long runs on the terminal (standard error).
    void setShowProgress(bool show) { m_showProgress = show; }

    static QString helpText();

private:
    struct Command;

    int create(Command &command);
    int importCsv(Command &command);
    int exportCsv(Command &command);
    int importParadox(Command &command);
    int demo(Command &command);
    int usageError(const QString &message);
    Progress progress(const QString &label);

    QTextStream &m_out;
    QTextStream &m_err;
    bool m_showProgress = false;
    std::unique_ptr<TerminalProgress> m_progress;
};
