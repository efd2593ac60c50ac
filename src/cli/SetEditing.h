#pragma once

#include <string>
#include <utility>
#include <vector>

namespace obrix {
class CSet;
struct CComputer;
class Prompt;
} // namespace obrix

namespace obrix::cli {

using Assignments = std::vector<std::pair<std::string, std::string>>;

// The set's own fields, applied page by page with the checks and follow-ups
// of the set's property pages. Throws UsageError for an unknown field or a
// value the page's controls could not hold, Failure after a check's message.
void applySetFields(CSet& set, const Assignments& fields, Prompt& prompt);

// The computer properties: the seven fields with their lengths and the
// address check.
void applyComputerFields(CComputer& computer, const Assignments& fields, Prompt& prompt);

// The names of the fields each accepts, for help texts.
std::string setFieldNames();
std::string computerFieldNames();

} // namespace obrix::cli
