/*
 * Keeps a password in a heap buffer that is cleansed on wipe, on destruction and before an
 * assignment takes over another buffer, and suspends core dumps for a scope. Characters enter
 * through push and leave through popBack, which share one length. The dump guard saves the
 * process's settings before changing them and puts them back when destroyed.
 */
#include "Secret.h"

#include <openssl/crypto.h>

#include <sys/prctl.h>
#include <sys/resource.h>

namespace obrix::cli {

Secret::Secret() : m_buf(std::make_unique<char[]>(kCapacity)) {}

Secret::~Secret() {
    wipe();
}

Secret& Secret::operator=(Secret&& other) noexcept {
    if (this != &other) {
        wipe();
        m_buf = std::move(other.m_buf);
        m_size = other.m_size;
        m_overflow = other.m_overflow;
        other.m_size = 0;
    }
    return *this;
}

void Secret::push(char c) {
    if (m_size < kCapacity)
        m_buf[m_size++] = c;
    else
        m_overflow = true;
}

void Secret::popBack() {
    if (m_size > 0)
        m_buf[--m_size] = 0;
}

void Secret::wipe() {
    // OPENSSL_cleanse is not optimised away, as a memset just before the memory is freed may be.
    // The buffer is null after a move.
    if (m_buf)
        OPENSSL_cleanse(m_buf.get(), kCapacity);
    m_size = 0;
}

CoreDumpsOff::CoreDumpsOff() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_CORE, &limit) == 0) {
        m_softLimit = limit.rlim_cur;
        // Only the soft limit drops; with the hard limit untouched, an unprivileged process may
        // raise it again.
        limit.rlim_cur = 0;
        m_restoreLimit = ::setrlimit(RLIMIT_CORE, &limit) == 0;
    }
    m_wasDumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
}

CoreDumpsOff::~CoreDumpsOff() {
    if (m_wasDumpable > 0)
        ::prctl(PR_SET_DUMPABLE, m_wasDumpable, 0, 0, 0);
    if (m_restoreLimit) {
        rlimit limit{};
        if (::getrlimit(RLIMIT_CORE, &limit) == 0) {
            limit.rlim_cur = m_softLimit;
            ::setrlimit(RLIMIT_CORE, &limit);
        }
    }
}

} // namespace obrix::cli
