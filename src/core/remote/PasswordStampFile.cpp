/*
 * Finds the password area behind its marker in an open program file and overwrites it in place,
 * leaving the file's size as it was. The search reads overlapping pieces through a callback and
 * gives the offset at which the area is read, checked and rewritten. rewritePasswordStamp works on
 * the area alone, whereas changeStoredPassword also changes a separate password file and writes
 * the area only when told that the program carries it. Each failure becomes an outcome with a
 * fixed text and a fixed key, and the key can be turned back into its outcome.
 */
#include "remote/PasswordStampFile.h"

#include <algorithm>
#include <cerrno>
#include <unistd.h>
#include <vector>

namespace obrix {

std::string_view stampOutcomeText(StampOutcome outcome) {
    switch (outcome) {
    case StampOutcome::Success:
        return "Success.";
    case StampOutcome::ReadError:
        return "Error reading file.";
    case StampOutcome::WriteError:
        return "Error writing to file.";
    case StampOutcome::NoMarker:
        return "Error: File does not contain password.";
    case StampOutcome::InvalidPassword:
        return "Invalid Password.";
    }
    // Reached only by a value outside the enumerators, which is reported as a read error.
    return "Error reading file.";
}

std::string_view stampOutcomeKey(StampOutcome outcome) {
    switch (outcome) {
    case StampOutcome::Success:
        return "success";
    case StampOutcome::ReadError:
        return "read-error";
    case StampOutcome::WriteError:
        return "write-error";
    case StampOutcome::NoMarker:
        return "no-marker";
    case StampOutcome::InvalidPassword:
        return "invalid-password";
    }
    return "read-error";
}

std::optional<StampOutcome> stampOutcomeFromKey(std::string_view key) {
    // Comparing against stampOutcomeKey keeps both directions in step, but a new outcome must also
    // be added to this list or its key will not be recognised.
    for (auto o : {StampOutcome::Success, StampOutcome::ReadError, StampOutcome::WriteError,
                   StampOutcome::NoMarker, StampOutcome::InvalidPassword})
        if (stampOutcomeKey(o) == key)
            return o;
    return std::nullopt;
}

namespace {

// Fills as much of `buffer` as the file holds from `offset`; -1 on an error.
std::ptrdiff_t readFully(const ReadAt& read, std::uint64_t offset, std::span<std::uint8_t> buffer) {
    std::size_t got = 0;
    while (got < buffer.size()) {
        auto n = read(offset + got, buffer.subspan(got));
        // A reader that claims more than the space it was given counts as failed; otherwise `got`
        // would pass the buffer's size.
        if (n < 0 || static_cast<std::size_t>(n) > buffer.size() - got)
            return -1;
        // End of file is no error: the caller gets the shorter count and has to compare it with
        // what it wanted.
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    return static_cast<std::ptrdiff_t>(got);
}

ReadAt fdReader(int fd) {
    return [fd](std::uint64_t offset, std::span<std::uint8_t> buffer) -> std::ptrdiff_t {
        ssize_t n;
        do {
            n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        } while (n < 0 && errno == EINTR);
        return n;
    };
}

bool writeFully(int fd, std::uint64_t offset, std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                             static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += static_cast<std::size_t>(n);
    }
    // Success is reported only once fsync has accepted the data, not when the last pwrite returns.
    return ::fsync(fd) == 0;
}

} // namespace

MarkerSearch findStampMarker(const ReadAt& read, std::span<const std::uint8_t> marker) {
    MarkerSearch result;
    // An empty marker, or one longer than a piece, gives a result with neither an offset nor a
    // read error.
    if (marker.empty() || marker.size() > kStampSearchPiece)
        return result;
    // Successive pieces share marker.size() - 1 bytes, so a marker cut by a piece's end is whole
    // in the next. For 21 bytes the overlap is 20: if only the first 20 lie at the end of one
    // piece, the next piece starts with them.
    const std::size_t overlap = marker.size() - 1;
    std::vector<std::uint8_t> piece(kStampSearchPiece);
    std::uint64_t offset = 0;
    for (;;) {
        auto n = readFully(read, offset, piece);
        if (n < 0) {
            result.readError = true;
            return result;
        }
        // Only the n bytes just read are searched, since a short last piece still has bytes of the
        // previous one behind them.
        auto end = piece.begin() + n;
        auto hit = std::search(piece.begin(), end, marker.begin(), marker.end());
        if (hit != end) {
            result.offset = offset + static_cast<std::uint64_t>(hit - piece.begin());
            return result;
        }
        // readFully returns less than a full piece only at the end of the file, so nothing is left
        // to search.
        if (static_cast<std::size_t>(n) < piece.size())
            return result;
        offset += piece.size() - overlap;
    }
}

namespace {

// Where the program file's password area is, and what it holds; a failure
// outcome when the marker is missing or the file cannot be read.
std::optional<StampOutcome> readStampArea(int fd, std::uint64_t& areaOffset, StampArea& area) {
    auto reader = fdReader(fd);
    auto found = findStampMarker(reader, stampMarker());
    if (found.readError)
        return StampOutcome::ReadError;
    if (!found.offset)
        return StampOutcome::NoMarker;
    areaOffset = *found.offset + kStampMarkerSize;
    // A file that ends inside the area counts as unreadable, not as one without a marker.
    if (readFully(reader, areaOffset, area) != static_cast<std::ptrdiff_t>(area.size()))
        return StampOutcome::ReadError;
    return std::nullopt;
}

} // namespace

StampOutcome rewritePasswordStamp(int fd, std::string_view oldPassword,
                                  std::string_view newPassword) {
    std::uint64_t areaOffset = 0;
    StampArea area{};
    // A value here means failure; nothing means that areaOffset and area are filled.
    if (auto failed = readStampArea(fd, areaOffset, area))
        return *failed;
    // With no password set, the old password is not looked at and any text is accepted.
    if (!isNoPasswordPattern(area) && !digestMatches(area, oldPassword))
        return StampOutcome::InvalidPassword;

    // An empty new password removes the password by storing the pattern; otherwise a fresh digest
    // is made, and a failure to make one is reported below as a write error.
    std::optional<StampArea> next =
        newPassword.empty() ? noPasswordPattern() : makePasswordDigest(newPassword);
    if (!next)
        return StampOutcome::WriteError;
    if (!writeFully(fd, areaOffset, *next))
        return StampOutcome::WriteError;
    return StampOutcome::Success;
}

namespace {

void setStampDetail(std::string* detail, std::string text) {
    if (detail)
        *detail = std::move(text);
}

} // namespace

StampOutcome changeStoredPassword(int fd, bool areaInProgram,
                                  const std::filesystem::path& passwordFile,
                                  std::string_view oldPassword, std::string_view newPassword,
                                  std::string* detail, PasswordHashCost cost) {
    std::uint64_t areaOffset = 0;
    StampArea area{};
    // The marker must be found even when the area will not be rewritten, because the area may
    // still be needed to check the old password.
    if (auto failed = readStampArea(fd, areaOffset, area))
        return *failed;

    // A missing file is a normal state, handled below; one that exists but cannot be used stops
    // the change before anything is written.
    const PasswordFileRead current = readPasswordFile(passwordFile);
    if (current.status == PasswordFileRead::Status::NotReadable ||
        current.status == PasswordFileRead::Status::Refused) {
        setStampDetail(detail, current.error);
        return StampOutcome::ReadError;
    }
    // Without a password file the area is the record of the password (a
    // console set before the file existed); the file's seal checks it
    // otherwise.
    if (current.status == PasswordFileRead::Status::Missing && !isNoPasswordPattern(area) &&
        !digestMatches(area, oldPassword))
        return StampOutcome::InvalidPassword;

    std::string error;
    switch (changePasswordFile(passwordFile, oldPassword, newPassword, &error, cost)) {
    case PasswordFileChange::Changed:
        break;
    case PasswordFileChange::InvalidPassword:
        return StampOutcome::InvalidPassword;
    case PasswordFileChange::Failed:
        setStampDetail(detail, error);
        return StampOutcome::WriteError;
    }
    // The area is written last, after the password file has taken the change, so a wrong old
    // password or a failed file change leaves it untouched.
    if (!areaInProgram)
        return StampOutcome::Success;
    std::optional<StampArea> next =
        newPassword.empty() ? noPasswordPattern() : makePasswordDigest(newPassword);
    if (!next || !writeFully(fd, areaOffset, *next))
        return StampOutcome::WriteError;
    return StampOutcome::Success;
}

} // namespace obrix
