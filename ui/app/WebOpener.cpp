#include "app/WebOpener.h"

#include "app/ErrorBox.h"

#include <QProcess>
#include <QUrl>

#include <stdexcept>

WebOpener::WebOpener(QObject *parent) : QObject(parent) {}

void WebOpener::open(const QString &address)
{
    const QUrl url(address, QUrl::StrictMode);
    if (!url.isValid() || url.isRelative())
        throw std::runtime_error(failureText(address, url.isValid()
                                                          ? QStringLiteral("адрес неполон")
                                                          : url.errorString())
                                     .toStdString());
    // The address goes to the opener as one argument, never through a shell.
    auto *process = new QProcess(this);
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setProcessChannelMode(QProcess::MergedChannels);
    process->setStandardInputFile(QProcess::nullDevice());
    connect(process, &QProcess::finished, this,
            [this, process, address] { finished(process, address); });
    connect(process, &QProcess::errorOccurred, this,
            [this, process, address](QProcess::ProcessError error) {
                if (error == QProcess::FailedToStart)
                    failedToStart(process, address);
            });
    process->start();
}

QString WebOpener::failureText(const QString &address, const QString &openerText)
{
    return QStringLiteral("Не удалось открыть сайт %1 в браузере (%2)").arg(address, openerText);
}

void WebOpener::finished(QProcess *process, const QString &address)
{
    process->deleteLater();
    if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0)
        return;
    QString said = QString::fromLocal8Bit(process->readAll()).trimmed();
    if (said.isEmpty())
        said = process->exitStatus() == QProcess::NormalExit
                   ? QStringLiteral("xdg-open завершился с кодом %1").arg(process->exitCode())
                   : QStringLiteral("xdg-open аварийно завершился");
    ErrorBox::show(failureText(address, said));
}

void WebOpener::failedToStart(QProcess *process, const QString &address)
{
    process->deleteLater();
    ErrorBox::show(
        failureText(address, QStringLiteral("xdg-open: %1").arg(process->errorString())));
}
