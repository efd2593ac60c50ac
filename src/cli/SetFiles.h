#pragma once

#include "model/Set.h"

#include <string>

namespace CLI {
class App;
}

namespace obrix::cli {

class Context;

// Loads a set file; Failure with the collection's message when it cannot.
CSet loadSetFile(const std::string& path);
// Writes the set to its file; Failure with the collection's message.
void saveSetFile(CSet& set);

// set new and set import.
void addSetCreationCommands(CLI::App& set, Context& ctx);

} // namespace obrix::cli
