/*
 * Decides whether a program file may be rewritten and obtains a descriptor for it once no process
 * executes it. checkConsoleProgramFile vets the path with read-only access.
 * openProgramFileWhenFree rules out permission failures first, then alternates between asking
 * whether the program runs and trying a read-write open until the limit passes. Both compare the
 * device and inode of the file they looked at with those of the file they opened, so a file
 * swapped in between is turned down.
 */
#include "remote/ProgramFileWait.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace obrix {

bool isProgramRunning(const std::filesystem::path& path) {
    // stat follows links, so a path that reaches the program through a link works too. A path that
    // cannot be examined counts as not running.
    struct stat target {};
    if (::stat(path.c_str(), &target) != 0)
        return false;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return false;
    bool running = false;
    while (dirent* e = ::readdir(proc)) {
        // Process directories in /proc are named by number; entries such as self or meminfo are
        // skipped.
        if (!std::isdigit(static_cast<unsigned char>(e->d_name[0])))
            continue;
        // The exe link leads to the executed file itself, so the comparison holds whatever name
        // the process was started under.
        std::string exe = std::string("/proc/") + e->d_name + "/exe";
        struct stat st {};
        // Processes of other users cannot be looked at; they cannot run our
        // copy of the console either.
        if (::stat(exe.c_str(), &st) == 0 && st.st_dev == target.st_dev &&
            st.st_ino == target.st_ino) {
            running = true;
            break;
        }
    }
    ::closedir(proc);
    return running;
}

namespace {

// Errors that end the wait in openProgramFileWhenFree. Whatever is not listed, such as ETXTBSY, is
// tried again until the limit. ELOOP is what O_NOFOLLOW yields for a symbolic link.
bool givesUpAtOnce(int err) {
    return err == ENOENT || err == ENOTDIR || err == EISDIR || err == ELOOP ||
           err == ENAMETOOLONG || err == EACCES || err == EPERM || err == EROFS || err == ENXIO ||
           err == EWOULDBLOCK;
}

bool sameFile(const struct stat& a, const struct stat& b) {
    // Inode numbers are unique only within one device, so both must match.
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

} // namespace

int programFileWriteError(const std::filesystem::path& path) {
    if (::access(path.c_str(), W_OK) == 0)
        return 0;
    const int err = errno;
    // A missing file gives ENOENT here and hence 0; openProgramFileWhenFree then takes the error
    // from its own lstat.
    return (err == EACCES || err == EPERM || err == EROFS) ? err : 0;
}

std::string unwritableProgramFileText(const std::filesystem::path& path, int error) {
    return "The program file " + path.string() + " cannot be written (" + std::strerror(error) +
           ").\nThe password is kept in that file: change it as a user who may write it.";
}

ConsoleFileCheck checkConsoleProgramFile(const std::filesystem::path& program,
                                         const std::filesystem::path& expectedConsole) {
    ConsoleFileCheck result;
    const std::string name = program.string();
    struct stat st {};
    // lstat looks at a link itself; stat would follow it, and the symbolic link test below could
    // never match.
    if (::lstat(program.c_str(), &st) != 0) {
        result.problem = name + ": " + std::strerror(errno);
        return result;
    }
    if (S_ISLNK(st.st_mode)) {
        result.problem = name + " is a symbolic link, not the console's program file";
        return result;
    }
    if (!S_ISREG(st.st_mode) || (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) == 0) {
        result.problem = name + " is not an executable program file";
        return result;
    }
    struct stat console {};
    // An empty or missing expected console refuses every program. Otherwise the two paths may
    // differ as long as they lead to the same file.
    if (expectedConsole.empty() || ::stat(expectedConsole.c_str(), &console) != 0 ||
        !sameFile(st, console)) {
        result.problem =
            name + " is not the console's program file" +
            (expectedConsole.empty() ? std::string() : " (" + expectedConsole.string() + ")");
        return result;
    }
    // Opened for reading only, without following links or waiting on a
    // device, to see that it is a program.
    UniqueFd fd(::open(program.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    struct stat opened {};
    unsigned char head[4] = {};
    if (!fd) {
        result.problem = name + ": " + std::strerror(errno);
        return result;
    }
    // The path can be replaced between lstat and open, so the descriptor is compared with the
    // earlier result. The bytes read next then belong to the file that was checked.
    if (::fstat(fd.get(), &opened) != 0 || !sameFile(st, opened)) {
        result.problem = name + " changed while it was being checked";
        return result;
    }
    // A file shorter than four bytes gives a short count and is refused like a wrong ELF
    // signature.
    if (::pread(fd.get(), head, sizeof head, 0) != ssize_t(sizeof head) || head[0] != 0x7f ||
        head[1] != 'E' || head[2] != 'L' || head[3] != 'F') {
        result.problem = name + " is not an executable program file";
        return result;
    }
    result.ok = true;
    return result;
}

ProgramFileOpen openProgramFileWhenFree(const std::filesystem::path& path, RetryTiming& timing,
                                        const ProgramInUse& inUse,
                                        std::chrono::milliseconds limit) {
    // Starts as Failed with error 0, so the early returns below set only an errno, where there is
    // one.
    ProgramFileOpen result;
    // A file this user may never write fails now, not after the wait.
    if (int err = programFileWriteError(path)) {
        result.error = err;
        return result;
    }
    struct stat before {};
    if (::lstat(path.c_str(), &before) != 0) {
        result.error = errno;
        return result;
    }
    if (!S_ISREG(before.st_mode))
        return result;
    const auto start = timing.now();
    for (;;) {
        // With an empty callback, the open alone tells whether the program still runs, through
        // ETXTBSY.
        bool busy = inUse && inUse(path);
        if (!busy) {
            UniqueFd fd(
                ::open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
            if (fd) {
                // Still the regular file looked at above, not one put in its place.
                struct stat st {};
                if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || !sameFile(st, before))
                    return result;
                result.status = ProgramFileOpen::Status::Opened;
                result.fd = std::move(fd);
                return result;
            }
            int err = errno;
            result.error = err;
            if (givesUpAtOnce(err))
                return result;
            // ETXTBSY: the kernel still sees the program running.
            busy = err == ETXTBSY;
        }
        // Tested only after an attempt, so even a zero limit tries once. With 15 s and steps of
        // 250 ms, attempts fall at 0, 250, ... 15000 ms, at most 61 of them.
        if (timing.now() - start >= limit) {
            result.status =
                busy ? ProgramFileOpen::Status::StillInUse : ProgramFileOpen::Status::Failed;
            return result;
        }
        timing.sleep(kProgramWaitStep);
    }
}

} // namespace obrix
