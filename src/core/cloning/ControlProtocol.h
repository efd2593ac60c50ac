#pragma once

#include "model/Uid.h"
#include "remote/RemoteTarget.h"
#include "remote/SigningKey.h"

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace obrix {

// The small exchange between the master program and its clients that
// surrounds the multicast transfer (the transfer itself is udpcast's). One
// UDP datagram per message, described field by field in docs/cloning.md.
namespace control {

inline constexpr std::uint16_t kDefaultPort = 34911;
inline constexpr std::array<std::uint8_t, 4> kMagic{'O', 'X', 'C', 'P'};
inline constexpr std::uint8_t kVersion = 7;
inline constexpr std::size_t kHeaderSize = 21;
inline constexpr std::size_t kMaxText = 200;
// A report's detail: the whole reason, or what was written.
inline constexpr std::size_t kMaxDetail = 2048;
inline constexpr std::size_t kNonceSize = 16;
// Header flags.
inline constexpr std::uint8_t kFlagSigned = 0x01; // an Ed25519 signature follows the fields
// One datagram, signature included; nothing larger is sent or read.
inline constexpr std::size_t kMaxDatagram = 8192;

using Nonce = std::array<std::uint8_t, kNonceSize>;

enum class Type : std::uint8_t {
    Join = 1,   // client: here I am
    Assign = 2, // master: you are this computer of this job
    Refuse = 3, // master: there is no computer for you
    Start = 4,  // master: start receiving now
    Ready = 5,  // client: receiving
    Report = 6, // client: the outcome
    Ack = 7,    // master: report taken; what to do next
    Abort = 8,  // master: the job ends; stop
    Digest = 9, // master: the whole image is sent; this is its digest
    Alive = 10, // client: still here, waiting for the start
    // master: you hold no computer (any more): your job has ended, or gave
    // your computer to another client while you were silent; join again
    Release = 11,
};

// Whether the master sends messages of this type (the others are the clients').
bool fromMaster(Type t);

enum class After : std::uint8_t { Wait = 0, Reboot = 1, Exit = 2 };

// What a client did with its computer's settings after the restore.
enum class Personalisation : std::uint8_t {
    None = 0,          // no settings were sent, or nothing was restored to write them into
    Personalised = 1,  // written into the restored system
    NotRecognised = 2, // no system found: the disk is left as restored
    Failed = 3,        // a system was found, but its settings could not be written
};

struct Message {
    Type type = Type::Join;
    std::uint64_t session = 0; // the master's job session; 0 in a join
    NodeAddress mac{};         // the client the message is from or for
    bool isSigned = false;     // decoded: it carried a signature (checked when a key was given)

    // Join: the client's fresh nonce; echoed in the Assign and Refuse that answer it.
    Nonce nonce{};
    // Assign: drawn by the master for this client; echoed in its Alive, Ready and
    // Report, and in the Release that answers an Alive.
    Nonce token{};
    // Join
    std::array<std::uint8_t, 4> ipv4{};
    std::uint8_t prefix = 0;
    std::uint64_t diskSize = 0;
    // Assign
    Uid computer;
    Uid job;
    std::string name; // the computer's name, for the client's log
    std::uint64_t imageSize = 0;
    std::uint16_t dataPort = 0; // udpcast port base
    // The set's image reference (its partition plan) as the set file
    // stores it; empty when the master sends none.
    std::vector<std::uint8_t> imageRef;
    // The computer's own settings (encodeComputerSettings's record), which
    // its client writes into the restored system; empty when none are sent.
    std::vector<std::uint8_t> settings;
    // Refuse: the client may join again later (a job is under way)
    bool retry = false;
    // Report
    bool ok = false;
    std::uint64_t bytes = 0;
    Personalisation personalisation = Personalisation::None;
    // The whole of what `text` says in short: what was personalised, or
    // why not (at most kMaxDetail bytes).
    std::string detail;
    // Ack, and a Refuse that is final: what the client does now
    After after = After::Wait;
    // Digest, Report: SHA-256 of the image stream (sent, or received)
    std::array<std::uint8_t, 32> imageDigest{};
    // Refuse, Report, Abort, Release
    std::string text;
};

// The datagram of a message; with a key (the master's), followed by its
// Ed25519 signature over every byte before it. Empty when it would not fit
// in kMaxDatagram bytes (a very large plan).
std::vector<std::uint8_t> encode(const Message& m, const SigningKey* key = nullptr);
// Nothing for anything but a whole message of this version. With a key,
// only a message signed under it. Without one, a signature is taken off
// unchecked. An assignment's image reference and settings must each be
// one whole, well-formed record.
std::optional<Message> decode(std::span<const std::uint8_t> bytes, const PublicKey* key = nullptr);

} // namespace control
} // namespace obrix
