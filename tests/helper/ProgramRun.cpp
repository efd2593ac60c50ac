/*
 * Starts programs for the tests with posix_spawn and collects their output and exit code.
 * runProgram redirects to files and blocks until the child has ended, while RunningProgram holds
 * pipes so that a test can talk to a child that is still running. Both report -1 for a child that
 * did not start or did not exit normally. A child that reads its stdin to the end needs
 * closeInput() before wait(), or the wait blocks.
 */
#include "ProgramRun.h"

#include "support/TempDir.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrix::test {

namespace {

// The result points into the strings of args, which must stay alive and unchanged until the spawn
// has returned. The closing null marks the end of the argument list.
std::vector<char*> cArgs(std::vector<std::string>& args) {
    std::vector<char*> out;
    for (auto& a : args)
        out.push_back(a.data());
    out.push_back(nullptr);
    return out;
}

int exitCodeOf(int pid) {
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status))
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input,
                         const std::filesystem::path& dir) {
    // With files instead of pipes the child can write any amount without blocking, although
    // nothing is read until it has exited.
    TempDir io;
    io.write("in", input);
    auto inPath = (io / "in").string(), outPath = (io / "out").string(),
         errPath = (io / "err").string();
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, inPath.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // File actions run in order, so the three redirections are already open when the directory
    // changes; a relative program path is looked up in dir.
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    auto args = argv;
    auto c = cArgs(args);
    pid_t pid = -1;
    int rc = posix_spawn(&pid, c[0], &actions, nullptr, c.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ProgramResult r;
    if (rc != 0)
        return r;
    r.exitCode = exitCodeOf(pid);
    r.out = io.read("out");
    r.err = io.read("err");
    return r;
}

RunningProgram::RunningProgram(const std::vector<std::string>& argv, bool capture) {
    int fds[2], outFds[2] = {-1, -1}, errFds[2] = {-1, -1};
    // Close-on-exec leaves the child only the dup2 copies. If it inherited the write end of its
    // own stdin, it would never see the end of input.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    if (capture && (::pipe2(outFds, O_CLOEXEC) != 0 || ::pipe2(errFds, O_CLOEXEC) != 0))
        return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[0], 0);
    if (capture) {
        posix_spawn_file_actions_adddup2(&actions, outFds[1], 1);
        posix_spawn_file_actions_adddup2(&actions, errFds[1], 2);
    }
    auto args = argv;
    auto c = cArgs(args);
    pid_t pid = -1;
    if (posix_spawn(&pid, c[0], &actions, nullptr, c.data(), environ) == 0)
        m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[0]);
    m_input = fds[1];
    // Our copies of the write ends must go, or reads from m_out and m_err would not report the end
    // once the child has exited.
    if (capture) {
        ::close(outFds[1]);
        ::close(errFds[1]);
        m_out = outFds[0];
        m_err = errFds[0];
    }
}

std::string RunningProgram::readErrorLine() {
    std::string line;
    char c;
    // Reads single bytes so that nothing after the line feed is taken from the pipe; the next call
    // starts at the next line.
    while (m_err >= 0 && ::read(m_err, &c, 1) == 1 && c != '\n')
        line += c;
    return line;
}

std::string RunningProgram::readOutput() {
    std::string out;
    char buf[512];
    ssize_t n;
    while (m_out >= 0 && (n = ::read(m_out, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<std::size_t>(n));
    return out;
}

RunningProgram::~RunningProgram() {
    closeInput();
    if (m_pid > 0)
        wait();
    for (int fd : {m_out, m_err})
        if (fd >= 0)
            ::close(fd);
}

void RunningProgram::write(const std::string& text) {
    if (m_input >= 0)
        (void)!::write(m_input, text.data(), text.size());
}

void RunningProgram::closeInput() {
    if (m_input >= 0)
        ::close(m_input);
    m_input = -1;
}

int RunningProgram::wait() {
    int code = m_pid > 0 ? exitCodeOf(m_pid) : -1;
    // The child has been reaped and its pid may be reused, so a second wait() returns -1 without
    // touching it.
    m_pid = -1;
    return code;
}

} // namespace obrix::test
