#pragma once

#include "remote/ConsolePasswordFile.h"
#include "remote/PasswordArea.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace obrix {

// What the helper program does to a program file's password area, and the
// texts it reports.
enum class StampOutcome { Success, ReadError, WriteError, NoMarker, InvalidPassword };
std::string_view stampOutcomeText(StampOutcome outcome);

// The helper hands its outcome to the console it starts again in this
// environment variable, as a key ("success", "read-error", ...), so that the
// console shows it; nothing else of the helper's reaches the console.
inline constexpr const char* kStampOutcomeVariable = "OBRIX_PASSWORD_OUTCOME";
std::string_view stampOutcomeKey(StampOutcome outcome);
std::optional<StampOutcome> stampOutcomeFromKey(std::string_view key);

inline constexpr std::size_t kStampSearchPiece = 1024;
inline constexpr std::size_t kStampSearchOverlap = kStampMarkerSize - 1;

// Reads up to buffer.size() bytes at `offset`; returns the count (0 at the
// end) or -1 on an error.
using ReadAt = std::function<std::ptrdiff_t(std::uint64_t offset, std::span<std::uint8_t> buffer)>;

struct MarkerSearch {
    bool readError = false;
    std::optional<std::uint64_t> offset; // of the first marker byte
};

// Looks for the marker in 1024-byte pieces that overlap by 20 bytes, so a
// marker that crosses a piece boundary is still found. The first one wins.
MarkerSearch findStampMarker(const ReadAt& read, std::span<const std::uint8_t> marker);

// The helper's rewrite of the open program file `fd`: find the marker,
// check the old password unless no password is set, then write the digest
// of the new password, or the no-password pattern for an empty one.
StampOutcome rewritePasswordStamp(int fd, std::string_view oldPassword,
                                  std::string_view newPassword);

} // namespace obrix

namespace obrix {

// The whole change of the remote-control password, on the console's open
// program file `fd`: the old password is checked against the password file
// where one exists, otherwise against the program file's area; then the
// password file is written (the signing key sealed under the new password,
// or removed for an empty one), and, where the area lives in the program
// file (`areaInProgram`: build trees and private installations), the area
// is stamped too. The system's installation opens its program file for
// reading only and never writes it. `detail` says why a read or write
// failed.
StampOutcome changeStoredPassword(int fd, bool areaInProgram,
                                  const std::filesystem::path& passwordFile,
                                  std::string_view oldPassword, std::string_view newPassword,
                                  std::string* detail = nullptr,
                                  PasswordHashCost cost = kDefaultPasswordCost);

} // namespace obrix
