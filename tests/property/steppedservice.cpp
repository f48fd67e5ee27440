// The real service's root object in a process of its own, whose daemon
// passes and GUI checks run when the test says so instead of on the clock:
// a property test then knows which pass each thing it sees came from.
//
// Each line on standard input names a timer ("daemons" or "gui"), or is
// "ping", or "memory" (answered first by a line "sections N rows M": the
// check-state sections and the published rows the service holds); a timer's timeout is emitted as the timer would emit it, and "done <line>" is
// written to standard output once the check has ended. SIGTERM ends the service as it always does;
// the end of standard input ends it too, so that a test that dies leaves no
// service behind.

#include <tendwellroot.h>

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <string>

#include <unistd.h>

namespace {

QTimer* repeatingTimer(const TendwellRoot& root, int intervalMs)
{
    for (QTimer* timer : root.findChildren<QTimer*>()) {
        if (timer->interval() == intervalMs && !timer->isSingleShot())
            return timer;
    }
    return nullptr;
}

bool reply(int fd, const std::string& text)
{
    const std::string line = "done " + text + "\n";
    size_t written = 0;
    while (written < line.size()) {
        const ssize_t n = ::write(fd, line.data() + written, line.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        written += size_t(n);
    }
    return true;
}

} // namespace

int main(int argc, char** argv)
{
    const int replyFd = STDOUT_FILENO;
    TendwellRoot root(argc, argv);
    if (!root.init()) {
        root.stop();
        return 255;
    }
    std::string pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&]() {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            return;
        if (n <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
            return;
        }
        pending.append(buffer, size_t(n));
        for (size_t end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string command = pending.substr(0, end);
            pending.erase(0, end + 1);
            const int interval = command == "daemons" ? TendwellRoot::DAEMON_INTERVAL_MS
                    : command == "gui" ? TendwellRoot::GUI_INTERVAL_MS : 0;
            QTimer* const timer = interval ? repeatingTimer(root, interval) : nullptr;
            if (timer)
                QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection);
            if (command == "memory") {
                const std::string sizes = "sections " + std::to_string(root.checkState().sectionCount()) + " rows "
                        + std::to_string(root.runtimeState().programs.size()) + "\n";
                if (::write(replyFd, sizes.data(), sizes.size()) != ssize_t(sizes.size()))
                    QCoreApplication::quit();
            }
            // "ping" only answers: the loop runs, init() is over.
            const bool known = timer || command == "ping" || command == "memory";
            if (!reply(replyFd, known ? command : "unknown " + command))
                QCoreApplication::quit();
        }
    });
    const int result = root.exec();
    root.stop();
    return result;
}
