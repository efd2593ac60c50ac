// obrix-client-sim --node AA:BB:CC:DD:EE:FF [--address 127.0.0.1] [--port 34910]
//                  [--count N] [--idle-ms N] [--console-key FILE]
//
// Listens for remote request datagrams on a loopback address and writes one
// line to stdout for each request that carries its node address:
//   reboot
//   execute <command line>
// Datagrams may carry the signed trailer. With --console-key (the console's
// public key file), the trailer is
// checked as a client checks it, and a refused request addressed to this node
// is logged as "refused <reason>"; without, every well-formed request is
// logged.
// Stops after N such requests (--count) or after N ms without any datagram
// (--idle-ms); runs until killed when neither is given.

#include "base/PrintableText.h"
#include "remote/RemoteAuth.h"
#include "remote/RemoteDatagram.h"
#include "remote/RemoteTransport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <string>
#include <string_view>
#include <sys/socket.h>
#include <unistd.h>

namespace {

using obrix::DecodedRemoteDatagram;
using obrix::NodeAddress;

std::optional<long> parseNumber(std::string_view text, long lo, long hi) {
    long v = 0;
    auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
    if (ec != std::errc() || p != text.data() + text.size() || v < lo || v > hi)
        return std::nullopt;
    return v;
}

int usage() {
    std::fprintf(stderr, "usage: obrix-client-sim --node AA:BB:CC:DD:EE:FF [--address 127.x.y.z] "
                         "[--port N] [--count N] [--idle-ms N] [--console-key FILE]\n");
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    std::optional<NodeAddress> node;
    std::string address = "127.0.0.1";
    long port = obrix::UdpRemoteTransport::kDefaultPort;
    long count = 0;
    long idleMs = -1;
    std::string keyFile;
    for (int i = 1; i < argc; ++i) {
        std::string_view arg = argv[i];
        if (i + 1 >= argc)
            return usage();
        std::string_view value = argv[++i];
        std::optional<long> n;
        if (arg == "--node") {
            if (!(node = obrix::parseNodeAddress(value)))
                return usage();
        } else if (arg == "--console-key") {
            keyFile = value;
        } else if (arg == "--address") {
            address = value;
        } else if (arg == "--port" && (n = parseNumber(value, 1, 65535))) {
            port = *n;
        } else if (arg == "--count" && (n = parseNumber(value, 1, 1'000'000))) {
            count = *n;
        } else if (arg == "--idle-ms" && (n = parseNumber(value, 1, 3'600'000))) {
            idleMs = *n;
        } else {
            return usage();
        }
    }
    if (!node)
        return usage();
    obrix::RemoteVerifierOptions verifierOptions;
    verifierOptions.allowUnauthenticatedExecute = true; // a stand-in logs, it runs nothing
    if (!keyFile.empty()) {
        std::string error;
        verifierOptions.consoleKey = obrix::readPublicKeyFile(keyFile, &error);
        if (!verifierOptions.consoleKey) {
            std::fprintf(stderr, "obrix-client-sim: %s\n", error.c_str());
            return 2;
        }
    }
    obrix::RemoteRequestVerifier verifier(verifierOptions);

    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    // A stand-in listens on this machine only.
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        (ntohl(local.sin_addr.s_addr) >> 24) != 127) {
        std::fprintf(stderr, "obrix-client-sim: %s is not a loopback address\n", address.c_str());
        return 2;
    }
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
        std::fprintf(stderr, "obrix-client-sim: cannot listen on %s:%ld: %s\n", address.c_str(),
                     port, std::strerror(errno));
        return 1;
    }
    std::fprintf(stderr, "obrix-client-sim: listening on %s:%ld\n", address.c_str(), port);

    long logged = 0;
    std::vector<std::uint8_t> buf(2048);
    while (count == 0 || logged < count) {
        pollfd p{fd, POLLIN, 0};
        int ready = ::poll(&p, 1, idleMs < 0 ? -1 : static_cast<int>(idleMs));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        ssize_t n = ::recv(fd, buf.data(), buf.size(), 0);
        if (n < 0)
            continue;
        const std::span<const std::uint8_t> bytes(buf.data(), static_cast<std::size_t>(n));
        auto verdict = verifier.verify(bytes, std::chrono::system_clock::now());
        if (!verdict.accepted()) {
            // Refusals are logged only for datagrams that name this node.
            const std::size_t plain = bytes.size() > obrix::remote_auth::kTrailerSize &&
                                              !obrix::decodeRemoteDatagram(bytes)
                                          ? bytes.size() - obrix::remote_auth::kTrailerSize
                                          : bytes.size();
            auto d = obrix::decodeRemoteDatagram(bytes.first(plain));
            if (d && d->addresses(*node)) {
                std::printf("refused %s\n",
                            std::string(obrix::remoteRefusalText(verdict.refusal)).c_str());
                std::fflush(stdout);
                ++logged;
            }
            continue;
        }
        auto& d = verdict.request;
        if (!d->addresses(*node))
            continue;
        if (d->kind == DecodedRemoteDatagram::Kind::Reboot)
            std::printf("reboot\n");
        else
            std::printf("execute %s\n", obrix::printableText(d->commandLine).c_str());
        std::fflush(stdout);
        ++logged;
    }
    ::close(fd);
    return 0;
}
