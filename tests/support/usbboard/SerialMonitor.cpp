// A serial monitor as a terminal program is one: it opens the port without a lock, changes none of
// its settings, and reads whatever arrives, taking those bytes from anyone else reading the port.
// It ends when the port goes away or it is killed.
#include <cerrno>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        return 2;
    }
    const int port = ::open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (port < 0) {
        return 1;
    }
    char buffer[4096];
    while (true) {
        pollfd entry { port, POLLIN, 0 };
        if (::poll(&entry, 1, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return 1;
        }
        if ((entry.revents & (POLLERR | POLLNVAL)) != 0
            || ((entry.revents & POLLHUP) != 0 && (entry.revents & POLLIN) == 0)) {
            return 0;
        }
        if (::read(port, buffer, sizeof buffer) < 0 && errno != EAGAIN && errno != EINTR) {
            return 0;
        }
    }
}
