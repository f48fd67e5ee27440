// A service built on the daemon frame and nothing else: says "started" once
// it has passed init(), then holds the single-instance guard until its
// standard input ends. A refused start ends with 255, as the service does.

#include <basedaemonroot.h>

#include <cstdio>
#include <unistd.h>

namespace {

class GuardProbe : public BaseDaemonRoot
{
public:
    using BaseDaemonRoot::BaseDaemonRoot;
    void doSetupLocale(const QLocale&) override {}
};

} // namespace

int main(int argc, char** argv)
{
    GuardProbe probe(argc, argv);
    if (!probe.init()) {
        probe.stop();
        return 255;
    }
    std::printf("started\n");
    std::fflush(stdout);
    char c;
    while (::read(STDIN_FILENO, &c, 1) > 0) {
    }
    probe.stop();
    return 0;
}
