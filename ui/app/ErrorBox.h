#pragma once

#include <QString>

// The program's one way of reporting a failure: a modal box captioned with the program's
// title, with a stop icon, the error's text and an OK button.
class ErrorBox final
{
public:
    // The text the box shows: the message, with a full stop added when the code of its last
    // character is greater than that of the full stop (so "!" and "." end a message as they
    // are, while a letter, a digit or a closing quote gets one).
    static QString text(const QString &message);

    // Shows the box and waits until it is closed.
    static void show(const QString &message);
    // How many boxes have been shown so far.
    static int shownCount();
};
