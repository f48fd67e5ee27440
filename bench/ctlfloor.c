/* The floor of tendwellctl in C: a process that reads the files tendwellctl
 * reads for status and metrics (the configuration, every entry of the
 * version registry, the published state) with plain read(2), and nothing
 * else: no Qt, no C++ run-time.
 * Usage: bench_ctlfloor CONFIG VERSIONS_DIR STATE_FILE */

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static int readWhole(const char* path)
{
    char buffer[65536];
    ssize_t got;
    const int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    while ((got = read(fd, buffer, sizeof buffer)) > 0) {
    }
    close(fd);
    return got < 0 ? -1 : 0;
}

int main(int argc, char** argv)
{
    DIR* dir;
    struct dirent* entry;
    char path[4096];
    if (argc != 4)
        return 2;
    readWhole(argv[1]);
    dir = opendir(argv[2]);
    if (dir) {
        while ((entry = readdir(dir)) != NULL) {
            if (entry->d_name[0] == '.')
                continue;
            if (snprintf(path, sizeof path, "%s/%s", argv[2], entry->d_name) < (int)sizeof path)
                readWhole(path);
        }
        closedir(dir);
    }
    return readWhole(argv[3]) == 0 ? 0 : 1;
}
