#pragma once

#include <filesystem>
#include <string_view>

namespace obrix {

class CSet;
class Prompt;

inline constexpr std::string_view kMsgImportCannotOpen =
    "Error accessing import file. Please check the file or try another.";
inline constexpr std::string_view kMsgImportInconsistent =
    "Inconsistencies detected between imported items. All set information must be identical "
    "to import successfully.";
inline constexpr std::string_view kMsgImportAddFailed = "Error adding a computer to the set";

// Lines that cannot be taken as they stand refuse the import, naming the
// line, instead of being cut or split.
inline constexpr const char* kFmtImportFieldTooLong =
    "Error in import file line %u: field %u is longer than %u characters.";
inline constexpr const char* kFmtImportLineTooLong =
    "Error in import file line %u: the line is longer than 1023 characters.";
inline constexpr const char* kFmtImportLineHasNul =
    "Error in import file line %u: the line holds a NUL character.";
inline constexpr const char* kFmtImportBadAddress =
    "Error in import file line %u: field %u is not a TCP/IP address of four numbers from 0 to "
    "255.";

// At most this many characters of a line are used.
inline constexpr std::size_t kImportLineChars = 1023;

// Fills a new set from a text file with one computer per line (the last
// line need not end with a line feed; a UTF-8 byte-order mark at the start
// is skipped): the
// computer's own values and, repeated on every line, the set-wide settings,
// which must agree on all lines. Shows its own message and returns false on
// failure; the set is then reset to its defaults (after an inconsistency)
// or holds what was read before the failure.
bool ImportFromFile(CSet& set, const std::filesystem::path& path, Prompt& prompt);

// The same, from the bytes of such a file already in memory.
bool ImportFromText(CSet& set, std::string_view text, Prompt& prompt);

} // namespace obrix
