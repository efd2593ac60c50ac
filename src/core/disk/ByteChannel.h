#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>

namespace obrix::disk {

// Where an image stream comes from: a file, a pipe, a network receiver.
// read() returns the bytes delivered (fewer than asked only at the end of
// the stream), 0 at the end, or -1 on an error (errorText() says which).
class ByteSource {
public:
    virtual ~ByteSource() = default;
    virtual std::ptrdiff_t read(void* buffer, std::size_t n) = 0;
    virtual std::string errorText() const { return "read failed"; }
};

// Where an image stream goes. write() writes all n bytes or fails.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual bool write(const void* data, std::size_t n) = 0;
    virtual std::string errorText() const { return "write failed"; }
};

// A file descriptor (file, pipe, socket). Reads and writes retry on EINTR
// and short transfers, unless `cancel` is set by then (a signal handler's
// flag), so that Ctrl+C ends a transfer that waits on a pipe; the
// descriptor is not closed. A pipe to read from gets a buffer of 1 MiB
// where the system allows it: the stream then moves in large pieces, with
// a sixteenth of the wake-ups of the default buffer.
class FdSource : public ByteSource {
public:
    explicit FdSource(int fd, const std::atomic<bool>* cancel = nullptr);
    std::ptrdiff_t read(void* buffer, std::size_t n) override;
    std::string errorText() const override;

private:
    int m_fd;
    const std::atomic<bool>* m_cancel;
    int m_errno = 0;
};

class FdSink : public ByteSink {
public:
    explicit FdSink(int fd, const std::atomic<bool>* cancel = nullptr)
        : m_fd(fd), m_cancel(cancel) {}
    bool write(const void* data, std::size_t n) override;
    std::string errorText() const override;

private:
    int m_fd;
    const std::atomic<bool>* m_cancel;
    int m_errno = 0;
};

// Bytes in memory, for tests and fuzzing.
class MemorySource : public ByteSource {
public:
    MemorySource(const void* data, std::size_t n)
        : m_data(static_cast<const std::uint8_t*>(data)), m_size(n) {}
    std::ptrdiff_t read(void* buffer, std::size_t n) override;

private:
    const std::uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};

class StringSink : public ByteSink {
public:
    bool write(const void* data, std::size_t n) override {
        bytes.append(static_cast<const char*>(data), n);
        return true;
    }
    std::string bytes;
};

} // namespace obrix::disk
