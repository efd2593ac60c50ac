#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace obrix::test {

struct ProgramResult {
    int exitCode = -1; // -1 when it did not exit normally
    std::string out;
    std::string err;
};

// Runs a program without a shell in `dir`, feeding `input` to its stdin,
// and waits for it.
std::string readFile(const std::filesystem::path& path);

ProgramResult runProgram(const std::vector<std::string>& argv, const std::string& input,
                         const std::filesystem::path& dir);

// A started program whose stdin stays open until closeInput(); with
// `capture` its stdout and stderr come back through pipes.
class RunningProgram {
public:
    explicit RunningProgram(const std::vector<std::string>& argv, bool capture = false);
    ~RunningProgram();
    void write(const std::string& text);
    void closeInput();
    // One line of stderr (blocking), without its line feed; empty at the end.
    std::string readErrorLine();
    // All of stdout up to its end.
    std::string readOutput();
    int wait(); // exit code
    int pid() const { return m_pid; }

private:
    int m_pid = -1;
    int m_input = -1;
    int m_out = -1;
    int m_err = -1;
};

} // namespace obrix::test
