#pragma once

// Shows the wait cursor over every window of the program while an operation the user waits for
// runs, and puts the previous cursor back when it ends, by returning or by throwing: a failure
// is shown in the error box with the ordinary cursor. Instances nest.
class WaitCursor final
{
public:
    WaitCursor();
    ~WaitCursor();
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
};
