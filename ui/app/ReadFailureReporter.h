#pragma once

#include <QObject>
#include <QString>

#include <initializer_list>

class Dataset;

// Tells the user, in the error box, why rows the controls painted came out empty: once, after
// the move, scroll or opening that met the failure. When that operation has already shown an
// error box of its own (a post refused under another program's lock, say), the read failure
// behind the same cause is not shown a second time.
class ReadFailureReporter final : public QObject
{
    Q_OBJECT

public:
    ReadFailureReporter(std::initializer_list<Dataset *> dataSets, QObject *parent);
    ~ReadFailureReporter() override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void readFailed(const QString &message);

    // How many error boxes had been shown when the user last pressed a key, clicked or turned
    // the wheel in one of the program's windows.
    int m_boxesAtInput = 0;
};
