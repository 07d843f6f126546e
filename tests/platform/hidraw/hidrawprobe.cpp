// SPDX-License-Identifier: MIT
// hidrawprobe [list|open]: a process that loads the stand-in layer and tells which threads and
// descriptors it has, first before it touches HID (then lists or opens the first interface,
// or does neither), and once more at exit, after the stand-in layer has cleaned up.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hidrawprovider.h"
#include "interfacepaths.h"
#include "winapi.h"

namespace {

// Threads, and the descriptors a HID provider would hold: sockets (udev's monitor), eventfds
// and hidraw nodes.
std::string census()
{
    int threads = 0;
    if (DIR* dir = ::opendir("/proc/self/task")) {
        while (dirent* entry = ::readdir(dir))
            threads += entry->d_name[0] != '.';
        ::closedir(dir);
    }
    int sockets = 0, eventfds = 0, nodes = 0;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        while (dirent* entry = ::readdir(dir)) {
            if (entry->d_name[0] == '.')
                continue;
            char target[512] = {0};
            const std::string link = std::string("/proc/self/fd/") + entry->d_name;
            if (::readlink(link.c_str(), target, sizeof target - 1) <= 0)
                continue;
            sockets += std::strncmp(target, "socket:", 7) == 0;
            eventfds += std::strstr(target, "eventfd") != nullptr;
            // The mocked node is a pseudo-terminal; a real one is named hidrawN.
            nodes += std::strstr(target, "hidraw") != nullptr || std::strncmp(target, "/dev/pts/", 9) == 0;
        }
        ::closedir(dir);
    }
    char text[160];
    std::snprintf(text, sizeof text, "threads=%d sockets=%d eventfds=%d nodes=%d running=%d", threads, sockets,
                  eventfds, nodes, hidrawprovider::running() ? 1 : 0);
    return text;
}

void atExit()
{
    std::printf("exit %s\n", census().c_str());
    std::fflush(stdout);
}

// What the parent left open (a test's mocked nodes and sockets) is not this process's own.
void closeInherited()
{
    std::vector<int> inherited;
    if (DIR* dir = ::opendir("/proc/self/fd")) {
        const int own = ::dirfd(dir);
        while (dirent* entry = ::readdir(dir)) {
            const int fd = std::atoi(entry->d_name);
            if (entry->d_name[0] != '.' && fd > 2 && fd != own)
                inherited.push_back(fd);
        }
        ::closedir(dir);
    }
    for (int fd : inherited)
        ::close(fd);
}

} // namespace

int main(int argc, char** argv)
{
    // Started again with a clean table, so that what the libraries open while they load
    // is counted and not closed.
    if (!std::getenv("HIDRAWPROBE_CLEAN")) {
        closeInherited();
        ::setenv("HIDRAWPROBE_CLEAN", "1", 1);
        ::execv("/proc/self/exe", argv);
        std::perror("hidrawprobe: exec");
        return 127;
    }
    // Registered before anything of HID: runs after the stand-in layer's own exit handler.
    std::atexit(atExit);
    const std::string what = argc > 1 ? argv[1] : "";
    std::printf("before %s\n", census().c_str());
    if (what == "list" || what == "open") {
        const std::vector<std::u16string> paths = interfacePaths();
        std::printf("listed %zu\n", paths.size());
        if (what == "open" && !paths.empty()) {
            // Left open on purpose: exit closes it.
            HANDLE h = CreateFileW(paths[0].c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   nullptr, OPEN_EXISTING, 0, nullptr);
            std::printf("opened %d\n", h != INVALID_HANDLE_VALUE ? 1 : 0);
        }
        std::printf("after %s\n", census().c_str());
    }
    std::fflush(stdout);
    return 0;
}
