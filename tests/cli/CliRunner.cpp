/*
 * Starts a program as a child process with its three standard streams tied to files, so that a
 * test can read back what it printed. Both the waiting run and the background object start the
 * child through spawnIn and get its exit code from waitFor. Counters in the file names keep
 * several runs in one test directory apart. A background program that nobody waited for is
 * terminated and reaped by its destructor.
 */
#include "CliRunner.h"

#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <spawn.h>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace obrix::test {

namespace {

std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

int spawnIn(const std::string& program, const std::vector<std::string>& args,
            const std::filesystem::path& dir, const std::filesystem::path& in,
            const std::filesystem::path& out, const std::filesystem::path& err) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // File actions run in the order they were added, so the three files above are opened before
    // the directory changes: a relative stream path counts from the caller's directory, not from
    // dir.
    posix_spawn_file_actions_addchdir_np(&fa, dir.c_str());
    std::vector<std::string> all{program};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    // The pointers lead into the strings of all, so that vector must be complete before this loop
    // and outlive the spawn call.
    for (auto& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    // The settings of the run stay in the test's directory.
    std::vector<std::string> env;
    // An inherited XDG_CONFIG_HOME is left out, so that the child finds only the value added
    // below.
    for (char** e = environ; *e; ++e)
        if (std::string_view(*e).rfind("XDG_CONFIG_HOME=", 0) != 0)
            env.emplace_back(*e);
    env.push_back("XDG_CONFIG_HOME=" + (dir / "cfg").string());
    std::vector<char*> envp;
    for (auto& e : env)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, program.c_str(), &fa, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&fa);
    return rc == 0 ? pid : -1;
}

int waitFor(int pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // A child ended by a signal gives 128 plus the signal's number, as in a shell: SIGTERM (15)
    // becomes 143.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

} // namespace

RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& dir, const std::string& input) {
    static int counter = 0;
    const auto base = dir / (".run" + std::to_string(++counter));
    {
        // The unnamed stream is closed at the end of this statement, so the whole input is in the
        // file before the child opens it.
        std::ofstream(base.string() + ".in", std::ios::binary) << input;
    }
    RunResult r;
    const int pid = spawnIn(program, args, dir, base.string() + ".in", base.string() + ".out",
                            base.string() + ".err");
    // A failed start leaves code at -1, which no exiting program can give.
    if (pid < 0)
        return r;
    r.code = waitFor(pid);
    r.out = slurp(base.string() + ".out");
    r.err = slurp(base.string() + ".err");
    for (const char* ext : {".in", ".out", ".err"})
        std::filesystem::remove(base.string() + ext);
    return r;
}

Background::Background(const std::string& program, const std::vector<std::string>& args,
                       const std::filesystem::path& dir)
    : m_out(dir / ".background.out"), m_err(dir / ".background.err") {
    static int counter = 0;
    const std::string n = std::to_string(++counter);
    // Appends to the file name without a separator: .background.out becomes .background.out1.
    m_out += n;
    m_err += n;
    m_pid = spawnIn(program, args, dir, "/dev/null", m_out, m_err);
}

Background::~Background() {
    // After wait() the pid is -1 and nothing is signalled here; a reaped number may already belong
    // to another process.
    if (m_pid > 0) {
        ::kill(m_pid, SIGTERM);
        waitFor(m_pid);
    }
}

int Background::wait() {
    const int rc = waitFor(m_pid);
    m_pid = -1;
    return rc;
}

void Background::interrupt() {
    if (m_pid > 0)
        ::kill(m_pid, SIGINT);
}

std::string Background::out() const { return slurp(m_out); }
std::string Background::err() const { return slurp(m_err); }

} // namespace obrix::test
