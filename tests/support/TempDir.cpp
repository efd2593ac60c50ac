/*
 * Gives a test a directory of its own and a temporary change of the current directory, both undone
 * by destructors.
 */
#include "support/TempDir.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>

namespace obrix::test {

TempDir::TempDir() {
    // mkdtemp overwrites the six X in place, so tmpl holds the real name afterwards.
    std::string tmpl = (std::filesystem::temp_directory_path() / "obrix-test-XXXXXX").string();
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    m_path = tmpl;
}

TempDir::~TempDir() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(m_path, ec);
}

void TempDir::write(std::string_view name, std::string_view bytes) const {
    std::ofstream out(m_path / name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
}

std::string TempDir::read(std::string_view name) const {
    // A file that cannot be opened reads as an empty string.
    std::ifstream in(m_path / name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

ScopedCurrentDir::ScopedCurrentDir(const std::filesystem::path& dir)
    : m_previous(std::filesystem::current_path()) {
    // If this throws, no destructor runs, and none is needed: the directory has not changed.
    std::filesystem::current_path(dir);
}

ScopedCurrentDir::~ScopedCurrentDir() {
    std::error_code ec;
    std::filesystem::current_path(m_previous, ec);
}

} // namespace obrix::test
