#pragma once

#include "personalise/ComputerSettings.h"
#include "personalise/PartitionLocation.h"

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace obrix {

struct PersonaliseResult {
    enum class Outcome {
        Personalised,  // every setting asked for is written
        NotRecognised, // not this kind of system: left as restored
        Failed,        // recognised, but nothing was changed (read-only, full, bad value...)
    };
    Outcome outcome = Outcome::NotRecognised;
    // What the computer's status shows: "Personalised", or why not. Fits the
    // status record (79 characters); `detail` has the whole reason.
    std::string statusText;
    std::string detail;
    // Files written or removed, as paths inside the restored system.
    std::vector<std::string> changed;

    static PersonaliseResult make(Outcome outcome, std::string detail);
};

// Writes a computer's own settings into one kind of restored system.
class SystemPersonaliser {
public:
    virtual ~SystemPersonaliser() = default;
    virtual std::string_view kind() const = 0;
    // NotRecognised when the partition holds no system of this kind, and
    // then the partition is not written at all.
    virtual PersonaliseResult personalise(const PartitionLocation& partition,
                                          const ComputerSettings& settings) = 0;
};

std::unique_ptr<SystemPersonaliser> makeWindowsPersonaliser();
std::unique_ptr<SystemPersonaliser> makeLinuxPersonaliser();

// Tries each kind of system in turn on the restored system partition; the
// result of the first that recognises it, or NotRecognised with the reasons.
PersonaliseResult personaliseRestoredSystem(const PartitionLocation& partition,
                                            const ComputerSettings& settings);

} // namespace obrix
