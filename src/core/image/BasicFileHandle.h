#pragma once

#include <cstdint>
#include <string>

namespace obrix {

// A plain binary file with a sticky error: once an operation fails, reads
// and writes return that code at once without doing anything, until the
// next successful open. Codes are those of ImageErrors.h.
class BasicFileHandle {
public:
    // Open-mode flags.
    static constexpr int kModeRead = 1;
    static constexpr int kModeWrite = 4;    // creates the file if missing
    static constexpr int kModeTruncate = 8; // with write only

    // Closed, with error 11.
    BasicFileHandle();
    // Opens at once; throws Open_Failure when that fails.
    BasicFileHandle(const std::string& path, int mode);
    virtual ~BasicFileHandle();
    BasicFileHandle(const BasicFileHandle&) = delete;
    BasicFileHandle& operator=(const BasicFileHandle&) = delete;

    // Closes what is open first. 13 for an invalid mode, 12 when the file
    // cannot be opened; success clears the sticky error.
    virtual int Open(const std::string& path, int mode);
    // Closes in every case and returns the sticky error: 11 when nothing was
    // open, 15 when closing failed and no error was pending.
    virtual int Close();
    // 11 when closed (not kept), 17 on failure (kept), 20 on a short write
    // (not kept).
    virtual int Write(const void* data, std::uint16_t n);
    // Reads up to n bytes; the end of the file is not an error here and
    // `count` tells how many came. 11 when closed, 16 on failure (both kept).
    virtual int Read(void* buffer, std::uint16_t n, std::uint16_t* count = nullptr);

    int error() const { return m_error; }
    int mode() const { return m_mode; }
    bool isOpen() const { return m_fd >= 0; }

protected:
    int openFile(const std::string& path, int mode);
    int plainWrite(const void* data, std::size_t n);
    int plainRead(void* buffer, std::size_t n, std::size_t& count);
    void closeQuietly();

    int m_fd = -1;
    int m_mode = 0;
    int m_error = 11;
};

} // namespace obrix
