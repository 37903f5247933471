#pragma once

// How the windowed launcher hands `--headless` over to the headless program, before any
// widget or display code runs: it replaces itself with `zelvion-bms-monitor-headless` from
// its own directory, so the service process never maps the widget libraries.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace headless {

inline bool requested(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") == 0)
            return true;
    return false;
}

// Returns only when the headless program cannot be started.
inline int execHeadless(int argc, char** argv) {
    std::string self(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", self.data(), self.size() - 1);
    self.resize(n > 0 ? std::size_t(n) : 0);
    const std::string dir = self.substr(0, self.rfind('/') + 1);
    const std::string program = dir + "zelvion-bms-monitor-headless";
    std::vector<char*> args;
    args.push_back(const_cast<char*>(program.c_str()));
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--headless") != 0)
            args.push_back(argv[i]);
    args.push_back(nullptr);
    execv(program.c_str(), args.data());
    std::fprintf(stderr, "Cannot start %s: %s\n", program.c_str(), std::strerror(errno));
    return 2;
}

} // namespace headless
