#pragma once

#include <QValidator>

// Lets typing make a column's text at most the column's width long. A longer value that is
// already stored is shown whole and may be shortened, but never made longer: the limit is the
// width or the length of the text last shown, whichever is greater.
class FieldLengthValidator final : public QValidator
{
    Q_OBJECT

public:
    FieldLengthValidator(int width, QObject *parent);

    void setShownLength(int length);
    int limit() const { return m_limit; }

    State validate(QString &input, int &position) const override;

private:
    int m_width = 0;
    int m_limit = 0;
};
