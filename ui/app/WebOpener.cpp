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
        // In Russian, as every text the user reads: QUrl's own explanation is English.
        throw std::runtime_error(failureText(address, url.isValid()
                                                          ? QStringLiteral("адрес неполон")
                                                          : QStringLiteral("адрес записан неверно"))
                                     .toStdString());
    // The address goes to the opener as one argument, never through a shell.
    auto *process = new QProcess(this);
    process->setProgram(QStringLiteral("xdg-open"));
    process->setArguments({url.toString(QUrl::FullyEncoded)});
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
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

QString WebOpener::noBrowserText(const QString &address)
{
    return QStringLiteral("Не удалось запустить браузер: скопируйте адрес «%1» и откройте его в "
                          "браузере сами.")
        .arg(address);
}

void WebOpener::finished(QProcess *process, const QString &address)
{
    process->deleteLater();
    if (process->exitStatus() == QProcess::NormalExit && process->exitCode() == 0)
        return;
    // What the opener printed (every method it tried, in English) helps nobody at the desk; the
    // user needs the address, to open it by hand.
    ErrorBox::show(noBrowserText(address));
}

void WebOpener::failedToStart(QProcess *process, const QString &address)
{
    process->deleteLater();
    ErrorBox::show(noBrowserText(address));
}
