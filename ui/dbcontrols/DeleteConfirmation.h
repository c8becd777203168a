#pragma once

class QWidget;

// The question every control asks before it deletes a row.
class DeleteConfirmation final
{
public:
    // "Delete record?" in a box titled "Confirm" with OK and Cancel; true for OK. Cancel is the
    // default button, so a stray Enter keeps the row.
    static bool ask(QWidget *parent);
};
