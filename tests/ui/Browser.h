#pragma once

#include <QByteArray>
#include <QList>
#include <QTemporaryDir>
#include <QUrl>

// Stands in for the desktop's opener while it lives: an xdg-open of its own, first on PATH,
// that notes every address it is given and then succeeds, or fails saying failure on its
// standard error.
class Browser final
{
public:
    explicit Browser(const QByteArray &failure = {});
    ~Browser();
    Browser(const Browser &) = delete;
    Browser &operator=(const Browser &) = delete;

    // The addresses opened so far, in order.
    QList<QUrl> opened() const;

private:
    QTemporaryDir m_dir;
    QByteArray m_path;
};
