/*
 * Offers a restored partition to the Windows and then the Linux personaliser, and builds the
 * results they report. A kind that does not recognise the system passes control to the next, and
 * its reason is kept for the final message. Results made by PersonaliseResult::make carry the full
 * detail beside a status text cut to fit.
 */
#include "personalise/Personaliser.h"

namespace obrix {

namespace {

constexpr std::size_t kStatusTextMax = 79;

// Cuts at a character boundary, so the status field holds whole characters.
std::string statusFit(const std::string& text) {
    if (text.size() <= kStatusTextMax)
        return text;
    std::size_t n = kStatusTextMax;
    // The limit counts bytes, and text[n] is the first byte dropped. If it continues a UTF-8
    // character, the cut moves back to that character's start: a two-byte character at bytes 78
    // and 79 is dropped whole, leaving 78 bytes.
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

} // namespace

std::string PartitionLocation::describe() const {
    if (offset == 0 && size == 0)
        return path.string();
    return path.string() + " at byte " + std::to_string(offset) +
           (size ? ", " + std::to_string(size) + " bytes" : std::string());
}

PersonaliseResult PersonaliseResult::make(Outcome outcome, std::string detail) {
    PersonaliseResult r;
    r.outcome = outcome;
    r.detail = std::move(detail);
    switch (outcome) {
    case Outcome::Personalised:
        r.statusText = "Personalised";
        break;
    case Outcome::NotRecognised:
        r.statusText = statusFit("Not personalised: " + r.detail);
        break;
    case Outcome::Failed:
        r.statusText = statusFit("Personalisation failed: " + r.detail);
        break;
    }
    return r;
}

PersonaliseResult personaliseRestoredSystem(const PartitionLocation& partition,
                                            const ComputerSettings& settings) {
    std::string reasons;
    std::unique_ptr<SystemPersonaliser> kinds[] = {makeWindowsPersonaliser(),
                                                   makeLinuxPersonaliser()};
    for (auto& kind : kinds) {
        PersonaliseResult r = kind->personalise(partition, settings);
        // Failed ends the search too: the system was recognised, so another kind must not try it.
        if (r.outcome != PersonaliseResult::Outcome::NotRecognised)
            return r;
        reasons += (reasons.empty() ? "" : "; ") + r.detail;
    }
    return PersonaliseResult::make(PersonaliseResult::Outcome::NotRecognised,
                                   "no Windows or Linux system found (" + reasons + ")");
}

} // namespace obrix
