// alias list, add, remove, rename, auto.

#include "CliContext.h"
#include "JsonRecords.h"
#include "SetFiles.h"

#include "aliases/AliasList.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <filesystem>
#include <memory>

namespace obrix::cli {

namespace {

// The alias file of the data directory; a missing file is an empty list.
CAliasList loadAliases() {
    // The error_code form of exists answers false instead of throwing, so load runs only on a file
    // that was found. A file that is there but does not load must end the command: going on with
    // an empty list would let a later add write that list over it.
    CAliasList list;
    std::error_code ec;
    if (std::filesystem::exists(list.file(), ec) && !list.load())
        throw Failure(fmt::format("obrix: the alias file {} cannot be read", list.file().string()));
    return list;
}

// The reference points into the caller's list, so it is good only while that list lives and keeps
// the entry. An unknown alias leaves as Failure, and callers need no null check.
AliasEntry& findAlias(CAliasList& list, const std::string& text) {
    if (AliasEntry* e = list.find(text))
        return *e;
    throw Failure(fmt::format("obrix: no alias {}", text));
}

} // namespace

// Option values sit in shared pointers because parsing fills them after this function has
// returned; each action holds its own copy of the pointer. Every action loads the list afresh when
// it runs, not when it is registered.
void addAliasCommands(CLI::App& app, Context& ctx) {
    auto* alias = app.add_subcommand("alias", "The alias list and assigning aliases");
    alias->require_subcommand(1);
    {
        auto* cmd = alias->add_subcommand("list", "List the aliases");
        auto json = std::make_shared<bool>(false);
        cmd->add_flag("--json", *json, "Print as JSON");
        ctx.onRun(cmd, [json] {
            CAliasList list = loadAliases();
            if (*json) {
                auto all = nlohmann::ordered_json::array();
                for (const AliasEntry& e : list)
                    all.push_back(text(e));
                printJson(all);
                return;
            }
            for (const AliasEntry& e : list)
                printLine(e.view());
        });
    }
    {
        auto* cmd = alias->add_subcommand("add", "Add an alias");
        auto value = std::make_shared<std::string>();
        cmd->add_option("TEXT", *value, "The alias (at most 31 characters)")->required();
        // ctx is captured by reference and must outlive the stored action.
        ctx.onRun(cmd, [&ctx, value] {
            if (value->empty())
                throw UsageError("an alias must not be empty");
            // The length is counted in bytes, so a character that takes two bytes in UTF-8 uses up
            // two of the places.
            if (value->size() > AliasEntry::maxLength)
                throw UsageError(fmt::format("an alias holds at most {} characters",
                                             AliasEntry::maxLength));
            CAliasList list = loadAliases();
            bool saved = false;
            // Two results are kept apart: a false return means the alias is a duplicate, while
            // saved tells whether the file was written. The duplicate has its message from the
            // prompt already, so the Failure thrown for it is empty and only sets the exit code.
            if (!list.add(*value, &saved)) {
                ctx.prompt().message(kMsgDuplicateAlias, Prompt::Icon::Exclamation);
                throw Failure();
            }
            if (!saved)
                throw Failure("obrix: the alias file cannot be written");
        });
    }
    {
        auto* cmd = alias->add_subcommand("remove", "Remove an alias");
        auto value = std::make_shared<std::string>();
        cmd->add_option("TEXT", *value, "The alias")->required();
        ctx.onRun(cmd, [value] {
            CAliasList list = loadAliases();
            // remove takes the address of the entry inside this same list, not a text, which is
            // why the alias is looked up first.
            if (!list.remove(&findAlias(list, *value)))
                throw Failure("obrix: the alias file cannot be written");
        });
    }
    {
        auto* cmd = alias->add_subcommand("rename", "Rename an alias");
        auto from = std::make_shared<std::string>();
        auto to = std::make_shared<std::string>();
        cmd->add_option("OLD", *from, "The alias")->required();
        cmd->add_option("NEW", *to, "Its new text")->required();
        ctx.onRun(cmd, [from, to] {
            // Both checks on the new text come before the file is touched, so a bad argument is a
            // usage error even when the alias file cannot be read.
            if (to->empty())
                throw UsageError("an alias must not be empty");
            if (to->size() > AliasEntry::maxLength)
                throw UsageError(fmt::format("an alias holds at most {} characters",
                                             AliasEntry::maxLength));
            CAliasList list = loadAliases();
            AliasEntry& entry = findAlias(list, *from);
            if (!list.rename(&entry, *to))
                throw Failure("obrix: the alias file cannot be written");
        });
    }
    {
        auto* cmd = alias->add_subcommand("auto", "Give free aliases to a set's computers");
        auto file = std::make_shared<std::string>();
        cmd->add_option("SETFILE", *file, "The set file")->required();
        ctx.onRun(cmd, [file] {
            CAliasList list = loadAliases();
            CSet set = loadSetFile(*file);
            AutoAssignAliases(set, list);
            // The set file is rewritten only if the assignment changed something. The listing
            // below covers every computer of the set, also those that had an alias before.
            if (set.bModified)
                saveSetFile(set);
            for (const CComputer& c : set.lstComputers)
                printLine(fmt::format("{}  {}", text(c.szName), text(c.szAlias)));
        });
    }
}

} // namespace obrix::cli
