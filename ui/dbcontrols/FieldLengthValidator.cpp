/*
 * Checks typed text against a limit: with width 10 and a shown length of 14, 14 characters pass
 * and 15 fail.
 */
#include "dbcontrols/FieldLengthValidator.h"

#include <algorithm>

FieldLengthValidator::FieldLengthValidator(int width, QObject *parent)
    : QValidator(parent), m_width(width), m_limit(width)
{}

void FieldLengthValidator::setShownLength(int length)
{
    m_limit = std::max(m_width, length);
}

QValidator::State FieldLengthValidator::validate(QString &input, int &) const
{
    return input.size() <= m_limit ? Acceptable : Invalid;
}
