#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace obrix {

// Longest computer name a computer record holds (szName is 16 bytes).
inline constexpr std::size_t kMaxComputerName = 15;

// Shown when the next name of a static range no longer fits in a computer
// name; the range stops there instead of cutting names.
inline constexpr std::string_view kMsgRangeNameTooLong =
    "The next computer name of the static range would be longer than 15 characters.\n"
    "Change the Fixed Text or the Range Start of the set.";
// Shown when the static range has given its last value, 4294967295; it does
// not start again at 0, which would repeat earlier names.
inline constexpr std::string_view kMsgRangeEnded =
    "The static range has reached its last value, 4294967295.\n"
    "Change the Range Start of the set.";

// The bijective base-26 letter form of a range value: 0 is a, 25 z, 26 aa,
// 701 zz, 702 aaa. Lower case.
std::string NumberToLetters(std::uint64_t value);

// The value of a letter text, either case, after leading white space; -1
// when any other character follows. Values beyond 64 bits also give -1.
std::int64_t LettersToNumber(std::string_view text);

// The name a static range gives for `value`: the fixed text with the
// decimal value or the upper-case letters after it (append) or before it.
// Not cut: the caller checks the length.
std::string staticRangeName(std::string_view fixedText, std::uint64_t value, bool numeric,
                            bool append);

class CSet;
// Whether the static range still gives names that fit for `count` more
// computers from nRangeStart on (names only grow as the value grows).
bool rangeNamesFit(const CSet& set, std::uint32_t count);
} // namespace obrix
