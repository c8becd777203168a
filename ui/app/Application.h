#pragma once

#include <QApplication>

// The program's application object, set up as the program runs: the Fusion style its pixel
// layouts are made for, its desktop entry, and no quitting when the last window hides. Handlers
// report their own failures (ErrorBoundary); this is the last line behind them, so that an
// exception escaping any event is still shown in the error box instead of ending the program.
class Application final : public QApplication
{
    Q_OBJECT

public:
    Application(int &argc, char **argv);

    bool notify(QObject *receiver, QEvent *event) override;
};
