/*
 * Small helpers for servers that a test starts itself: they write a text file, probe a port with a
 * blocking connect, and tie a child's life to the test's.
 */
#include "ServerProcess.h"

#include <QFile>
#include <QProcess>

#include <netinet/in.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

bool writeTextFile(const QString &path, const QString &text)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    const QByteArray bytes = text.toUtf8();
    // QFile buffers, so only flush shows whether the bytes reached the system.
    return file.write(bytes) == bytes.size() && file.flush();
}

bool acceptsOnLoopback(int port)
{
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(quint16(port));
    const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

void endWithTest(QProcess &process)
{
    // Read before the fork, so that the child can tell a parent that has already died.
    const pid_t parent = getpid();
    process.setChildProcessModifier([parent] {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(125); // the test ended before the signal was armed
    });
}
