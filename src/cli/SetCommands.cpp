// set show, edit, add, computer, remove-computer, partition, new, import.

#include "CliContext.h"
#include "JsonRecords.h"
#include "SetEditing.h"
#include "SetFiles.h"

#include "image/ImagePlanning.h"
#include "model/Address.h"
#include "model/ComputerListTexts.h"
#include "model/Set.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <memory>

namespace obrix::cli {

namespace {


// Prints the set for reading. The plain fields come from the same record as --json, so a field
// added there appears here as well, while the nested parts are laid out by hand.
void printSetText(const CSet& set) {
    auto j = toJson(set);
    printLine(fmt::format("szFile: {}", latin1ToUtf8(set.szFile)));
    for (auto& [key, value] : j.items()) {
        // These four are nested and are dealt with below; without the skip each would also be
        // dumped as raw JSON.
        if (key == "imgBase" || key == "compNext" || key == "lstImages" || key == "lstComputers")
            continue;
        // A string is taken out of its JSON value so that it prints without quotes and escapes;
        // other values print in their JSON form.
        printLine(fmt::format("{}: {}", key, value.is_string() ? value.get<std::string>()
                                                                 : value.dump()));
    }
    const auto& img = set.imgBase;
    printLine(fmt::format("imgBase.szPath: {}", text(img.szPath)));
    printLine(fmt::format("imgBase.szSwitches: {}", text(img.szSwitches)));
    printLine(fmt::format("imgBase.nOrigDriveSize: {}", img.nOrigDriveSize));
    printLine(fmt::format("imgBase.nMinDriveSize: {}", img.nMinDriveSize));
    // The type appears as text and as its byte in at least two hex digits, so 7 prints as 0x07.
    for (const auto& p : img.lstPartitions)
        printLine(fmt::format(
            "imgBase.partition {}: type {} (0x{:02x}) resizeable {} orig {} min {} max {} new {} "
            "percent {} byPercent {}",
            p.nPartNum, text(p.szType), p.bSystemID, p.bResizeable, p.nOrigSize, p.nMinSize,
            p.nMaxSize, p.nNewSize, p.nPercent, p.bByPercent));
    if (!set.lstImages.empty())
        printLine(fmt::format("lstImages: {}", set.lstImages.size()));
    const auto& n = set.compNext;
    printLine(fmt::format("compNext: {} {} {} {}", n.uid.toString(), text(n.szName),
                          dotted(n.netAddr), text(n.szHostName)));
    printLine(fmt::format("lstComputers: {}", set.lstComputers.size()));
    for (const auto& c : set.lstComputers)
        printLine(fmt::format("  {}  {:<15}  {:<15}  {:<15}  {}", c.uid.toString(),
                              text(c.szName), dotted(c.netAddr), text(c.szAlias),
                              text(c.szHostName)));
}

// Returns a reference into the set's own list, so that the caller can edit the computer in place;
// it is good only as long as the set is. It throws rather than return nothing.
CComputer& findComputerArg(CSet& set, const std::string& which) {
    // A 16-character uid is tried first; one that matches no computer is then tried as a name.
    if (auto id = Uid::parse(which); id && which.size() == 16) {
        if (auto* c = set.findComputer(*id))
            return *c;
    }
    CComputer* found = nullptr;
    // The whole list is scanned, because a second computer with the same name, compared without
    // case, must be refused rather than the first one changed.
    for (auto& c : set.lstComputers) {
        if (equalsNoCase(c.szName.view(), which)) {
            if (found)
                throw UsageError(
                    fmt::format("more than one computer is named {}; give its uid", which));
            found = &c;
        }
    }
    if (!found)
        throw Failure(fmt::format("obrix: no computer {} in the set", which));
    return *found;
}

// Exactly one of size and percent must hold a value, since percent is read whenever size is empty.
// A refusal throws, and the caller saves only after a normal return, so the file keeps its old
// sizes.
void resizePartition(CSet& set, long number, std::optional<long> size,
                     std::optional<long> percent, Prompt& prompt) {
    CImageRef& img = set.imgBase;
    // The dialog plans the partitions of an image that has none yet.
    if (img.lstPartitions.empty() && !img.szPath.empty())
        LoadFromImage(img, true);
    CPartitionEntry* entry = nullptr;
    for (auto& p : img.lstPartitions)
        if (p.nPartNum == number)
            entry = &p;
    if (!entry)
        throw Failure(fmt::format("obrix: the image of the set has no partition {}", number));
    if (!entry->bResizeable)
        throw Failure(fmt::format("obrix: partition {} cannot be resized", number));
    // The general limit is tested first and is a usage error. The limits of this very partition
    // come second and are explained through the prompt, which is why that Failure carries no text.
    if (size) {
        if (*size < 1 || *size > kMaxFixedPartitionMB)
            throw UsageError(fmt::format("--size must be from 1 to {}", kMaxFixedPartitionMB));
        if (!IsFixedSizeAllowed(*entry, *size)) {
            prompt.message(PartitionSizeOutOfRangeMessage(*entry),
                           Prompt::Icon::None);
            throw Failure();
        }
    }
    if (percent && !IsPercentAllowed(*percent))
        throw UsageError("--percent must be from 0 to 100");
    // The change is tried on a copy, so that a total that turns out too large leaves the set's
    // image as it was.
    CImageRef working;
    working.copyWholeFrom(img);
    CPartitionEntry* w = nullptr;
    // The partition is looked up again because entry points into the original's list; writing
    // through it would bypass the copy.
    for (auto& p : working.lstPartitions)
        if (p.nPartNum == number)
            w = &p;
    if (size) {
        w->nNewSize = static_cast<std::int16_t>(*size);
        w->bByPercent = 0;
    } else {
        w->nPercent = static_cast<std::uint16_t>(*percent);
        w->bByPercent = 1;
    }
    // This can be judged only with the new value in place: a percentage that is allowed by itself
    // can still be too much together with those of the other partitions.
    if (!IsPercentTotalAllowed(working)) {
        prompt.message(kMsgPercentTotalTooLarge, Prompt::Icon::None);
        throw Failure();
    }
    img.copyFrom(working);
    set.bModified = 1;
}

} // namespace

// Registers the commands. The editing actions load the file, change the set in memory and then
// save it, so an exception before the save leaves the file as it was.
void addSetCommands(CLI::App& app, Context& ctx) {
    auto* set = app.add_subcommand("set", "Create, show and edit set files");
    set->require_subcommand(1);

    {
        auto* cmd = set->add_subcommand("show", "Show a set file");
        // Shared with the action below, which runs after this function has returned; the parser
        // fills the values in between.
        auto file = std::make_shared<std::string>();
        auto json = std::make_shared<bool>(false);
        cmd->add_option("FILE", *file, "The set file")->required();
        cmd->add_flag("--json", *json, "Print the set record as JSON");
        ctx.onRun(cmd, [file, json] {
            CSet s = loadSetFile(*file);
            if (*json)
                printJson(toJson(s));
            else
                printSetText(s);
        });
    }
    {
        auto* cmd = set->add_subcommand("edit", "Change the set's own fields");
        auto file = std::make_shared<std::string>();
        auto fields = std::make_shared<std::vector<std::string>>();
        cmd->add_option("FILE", *file, "The set file")->required();
        cmd->add_option("FIELD=VALUE", *fields, "Fields: " + setFieldNames())->required();
        ctx.onRun(cmd, [&ctx, file, fields] {
            // Parsed before the file is loaded, so a malformed assignment is reported without
            // opening the set.
            auto assignments = parseAssignments(*fields);
            CSet s = loadSetFile(*file);
            applySetFields(s, assignments, ctx.prompt());
            saveSetFile(s);
        });
    }
    {
        auto* cmd = set->add_subcommand("add", "Add computers named by the set's naming rules");
        auto file = std::make_shared<std::string>();
        auto count = std::make_shared<long>(1);
        cmd->add_option("FILE", *file, "The set file")->required();
        cmd->add_option("--count", *count, "How many computers to add (default 1)")
            ->check(CLI::Range(1L, 32767L));
        ctx.onRun(cmd, [&ctx, file, count] {
            CSet s = loadSetFile(*file);
            long added = 0;
            // Stops at the first computer that cannot be added and keeps those before it. With
            // --count 5 and a refusal on the fourth, 3 are saved and listed, and the command still
            // fails at the end.
            for (; added < *count; ++added)
                if (!s.AddComputer(&ctx.prompt()))
                    break;
            if (added > 0)
                saveSetFile(s);
            // Relies on new computers standing at the end of the list: with 10 in the list after
            // adding 3, indexes 7 to 9 are printed.
            for (std::size_t i = s.lstComputers.size() - std::size_t(added);
                 i < s.lstComputers.size(); ++i) {
                const CComputer* c = s.lstComputers.at(i);
                printLine(fmt::format("{} {}", c->uid.toString(), text(c->szName)));
            }
            if (added < *count)
                throw Failure();
        });
    }
    {
        auto* cmd = set->add_subcommand("computer", "Change one computer's properties");
        auto file = std::make_shared<std::string>();
        auto which = std::make_shared<std::string>();
        auto fields = std::make_shared<std::vector<std::string>>();
        cmd->add_option("FILE", *file, "The set file")->required();
        cmd->add_option("COMPUTER", *which, "Its name or uid")->required();
        cmd->add_option("FIELD=VALUE", *fields, "Fields: " + computerFieldNames())->required();
        ctx.onRun(cmd, [&ctx, file, which, fields] {
            auto assignments = parseAssignments(*fields);
            CSet s = loadSetFile(*file);
            applyComputerFields(findComputerArg(s, *which), assignments, ctx.prompt());
            // Set by hand, because applyComputerFields is given only the computer and not the set
            // that holds it.
            s.bModified = 1;
            saveSetFile(s);
        });
    }
    {
        auto* cmd = set->add_subcommand("remove-computer", "Delete computers from the set");
        auto file = std::make_shared<std::string>();
        auto which = std::make_shared<std::vector<std::string>>();
        cmd->add_option("FILE", *file, "The set file")->required();
        cmd->add_option("COMPUTER", *which, "Names or uids")->required();
        cmd->add_flag("--yes,-y", ctx.yes, "Answer the question with Yes");
        ctx.onRun(cmd, [&ctx, file, which] {
            CSet s = loadSetFile(*file);
            std::vector<const CComputer*> doomed;
            // Every argument is resolved before the question is asked, so one unknown name ends
            // the command with nothing deleted. A computer given twice is kept once, so that
            // remove does not get the same pointer again.
            for (const auto& w : *which) {
                const CComputer* c = &findComputerArg(s, w);
                if (std::find(doomed.begin(), doomed.end(), c) == doomed.end())
                    doomed.push_back(c);
            }
            // No and Cancel are treated alike: both end the command before the set is changed.
            if (ctx.prompt().ask(kDeleteComputersQuestion, Prompt::Buttons::YesNoCancel,
                                 Prompt::Icon::Question) != Prompt::Answer::Yes)
                throw Failure();
            for (const auto* c : doomed)
                s.lstComputers.remove(c);
            s.bModified = 1;
            saveSetFile(s);
        });
    }
    {
        auto* cmd = set->add_subcommand("partition", "Size one partition of the base image");
        auto file = std::make_shared<std::string>();
        auto number = std::make_shared<long>(0);
        auto size = std::make_shared<long>(0);
        auto percent = std::make_shared<long>(0);
        cmd->add_option("FILE", *file, "The set file")->required();
        cmd->add_option("NUMBER", *number, "The partition number")->required();
        auto* sizeOpt = cmd->add_option("--size", *size, "A fixed size in MB");
        auto* pctOpt = cmd->add_option("--percent", *percent, "A percentage of the drive");
        // Rejects both options together; the count in the callback also catches the case where
        // neither is given.
        sizeOpt->excludes(pctOpt);
        // The callback belongs to the parse, so its ValidationError comes out as CLI11's own
        // errors do. The work on the file is put into ctx.action for later.
        cmd->callback([&ctx, cmd, file, number, size, percent, sizeOpt, pctOpt] {
            // A lone --size counts 1 + 0 and passes; with neither option the sum is 0. The values
            // cannot tell this, as both start at 0 and 0 is an allowed percentage.
            if (sizeOpt->count() + pctOpt->count() != 1)
                throw CLI::ValidationError("give either --size or --percent");
            const bool bySize = sizeOpt->count() > 0;
            ctx.action = [&ctx, file, number, size, percent, bySize] {
                CSet s = loadSetFile(*file);
                // Turns the choice into one filled and one empty optional, which is what
                // resizePartition requires.
                resizePartition(s, *number, bySize ? std::optional<long>(*size) : std::nullopt,
                                bySize ? std::nullopt : std::optional<long>(*percent),
                                ctx.prompt());
                saveSetFile(s);
            };
            (void)cmd;
        });
    }
    addSetCreationCommands(*set, ctx);
}

} // namespace obrix::cli
