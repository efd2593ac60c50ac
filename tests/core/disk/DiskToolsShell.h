#pragma once

// Running Debian's disk tools from the disk tests. The tools live in
// /usr/sbin, which an ordinary user's PATH lacks.

#include <cstdio>
#include <cstdlib>
#include <string>

namespace obrix::disk::test_shell {

inline int sh(const std::string& cmd) {
    const std::string full = "PATH=/usr/sbin:/sbin:$PATH; " + cmd;
    return std::system(full.c_str());
}

inline std::string shOut(const std::string& cmd) {
    const std::string full = "PATH=/usr/sbin:/sbin:$PATH; " + cmd;
    std::string out;
    if (FILE* p = ::popen(full.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
            out.append(buf, n);
        ::pclose(p);
    }
    return out;
}

} // namespace obrix::disk::test_shell
