#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace obrix::test {

struct RunResult {
    int code = -1;
    std::string out;
    std::string err;
};

// Runs a program with arguments in `dir`, standard input from `input`, the
// settings kept in `dir`/cfg, and waits for it.
RunResult run(const std::string& program, const std::vector<std::string>& args,
              const std::filesystem::path& dir, const std::string& input = {});

// A program started in the background, its output going to files.
class Background {
public:
    Background(const std::string& program, const std::vector<std::string>& args,
               const std::filesystem::path& dir);
    ~Background();
    // Waits for the program to end; its exit code.
    int wait();
    void interrupt();
    int pid() const { return m_pid; }
    std::string out() const;
    std::string err() const;

private:
    int m_pid = -1;
    std::filesystem::path m_out;
    std::filesystem::path m_err;
};

} // namespace obrix::test
