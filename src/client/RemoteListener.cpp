/*
 * Turns remote reboot and execute requests arriving by UDP into started programs. openRemoteSocket
 * gives the bound socket, which the caller owns; runRemoteListener reads it until stop is set and
 * passes each datagram to handle. That verifies first, then checks the address, then builds the
 * words and calls the starter, all in the calling thread, so a slow start delays the next
 * datagram.
 */
#include "RemoteListener.h"

#include "base/PrintableText.h"

#include "ClientNetwork.h"
#include "remote/ChildProcess.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace obrix::client {

namespace {

// The node list of a datagram that was refused, to tell whether the refusal
// concerns this computer.
bool namesNode(std::span<const std::uint8_t> bytes, const NodeAddress& mac) {
    // A refused datagram may or may not end in a trailer, so both lengths are tried, and the first
    // that decodes gives the answer. The min keeps the subtraction from wrapping: a datagram
    // shorter than the trailer gets 0 as its second length.
    for (std::size_t len :
         {bytes.size(), bytes.size() - std::min(bytes.size(), remote_auth::kTrailerSize)}) {
        if (auto d = decodeRemoteDatagram(bytes.first(len)))
            return d->addresses(mac);
    }
    return false;
}

} // namespace

// True means only that the program was started; its exit status is not waited for.
bool startDetached(const std::vector<std::string>& argv, std::string& error) {
    return startProgram(argv, &error).has_value();
}

RemoteListener::RemoteListener(RemoteVerifierOptions verifier, NodeAddress mac,
                               RemoteActionConfig config, std::ostream& log, ProgramStarter starter)
    : m_verifier(std::move(verifier)), m_mac(mac), m_config(std::move(config)), m_log(log),
      m_start(std::move(starter)) {}

RemoteOutcome RemoteListener::handle(std::span<const std::uint8_t> datagram,
                                     std::chrono::system_clock::time_point now) {
    auto verdict = m_verifier.verify(datagram, now);
    if (!verdict.accepted()) {
        // A refused datagram that names other computers, or does not decode at all, is dropped
        // without a log line.
        if (!namesNode(datagram, m_mac))
            return RemoteOutcome::NotForUs;
        m_log << "remote request refused: " << remoteRefusalText(verdict.refusal) << std::endl;
        return RemoteOutcome::Refused;
    }
    const auto& request = *verdict.request;
    if (!request.addresses(m_mac))
        return RemoteOutcome::NotForUs;

    std::optional<std::vector<std::string>> words;
    std::string what;
    if (request.kind == DecodedRemoteDatagram::Kind::Reboot) {
        // The reboot command is split into words even when executeThroughShell is set; that
        // setting governs execute requests alone.
        words = commandWords(m_config.rebootCommand, false);
        what = "reboot";
    } else {
        words = commandWords(request.commandLine, m_config.executeThroughShell);
        what = "execute " + printableText(request.commandLine);
    }
    const char* how = verdict.authenticated ? " (authenticated)" : " (no key configured)";
    if (!words) {
        m_log << what << how << ": cannot be split into words (unbalanced quotes)" << std::endl;
        return RemoteOutcome::StartFailed;
    }
    std::string error;
    if (!m_start(*words, error)) {
        m_log << what << how << ": " << printableText(error) << std::endl;
        return RemoteOutcome::StartFailed;
    }
    m_log << what << how << ": started" << std::endl;
    return RemoteOutcome::Started;
}

int openRemoteSocket(const std::string& address, std::uint16_t port, std::string* error) {
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        if (error)
            *error = "not an IPv4 address: " + address;
        return -1;
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    if (fd < 0 || ::setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0 ||
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
        ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        // The text is built before close, which could overwrite errno. The descriptor is still -1
        // here if socket itself failed.
        if (error)
            *error = "cannot listen on " + address + ":" + std::to_string(port) + ": " +
                     std::strerror(errno);
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

void runRemoteListener(int socket, RemoteListener& listener, const std::atomic<bool>& stop) {
    std::vector<std::uint8_t> buf(2048);
    while (!stop) {
        pollfd p{socket, POLLIN, 0};
        const int ready = ::poll(&p, 1, 200);
        if (ready <= 0)
            continue;
        // Linux can report a datagram as readable and then discard it for a bad checksum; a
        // blocking recv would wait here and not see stop. Bytes past the buffer's 2048 are cut
        // off.
        const ssize_t n = ::recv(socket, buf.data(), buf.size(), MSG_DONTWAIT);
        if (n < 0)
            continue;
        listener.handle({buf.data(), static_cast<std::size_t>(n)},
                        std::chrono::system_clock::now());
    }
}

} // namespace obrix::client
