// Set files: loading and saving with the collection's messages, and the two
// commands that create sets through the document.

#include "SetFiles.h"

#include "CliContext.h"
#include "SetEditing.h"

#include "document/ZQDoc.h"
#include "image/ImagePlanning.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <memory>

namespace obrix::cli {

// The general message goes to stderr first, and the Failure then adds the path and the reason, or
// "cannot be read" when load gave none.
CSet loadSetFile(const std::string& path) {
    CSet set;
    std::string error;
    if (!set.load(path, &error)) {
        fmt::print(stderr, "{}\n", kMsgUnableToReadDataFile);
        throw Failure(fmt::format("obrix: {}: {}", path, error.empty() ? "cannot be read" : error));
    }
    return set;
}

// With no reason from save, the Failure stays empty, as the message printed before it is all there
// is to tell.
void saveSetFile(CSet& set) {
    std::string error;
    if (!set.save(std::nullopt, &error)) {
        fmt::print(stderr, "{}\n", kMsgErrorSavingSetFile);
        throw Failure(error.empty() ? std::string()
                                    : fmt::format("obrix: {}: {}", set.szFile, error));
    }
}

namespace {

// The document's file naming and saving, without its views.
struct Document {
    // import passes no hooks; new supplies the one that stands in for the wizard.
    explicit Document(Context& ctx, CZQDoc::Hooks hooks = {})
        : doc(ctx.settings(), ctx.prompt(), std::move(hooks)) {}
    CZQDoc doc;
};

// Like saveSetFile, but the document does the saving, so the reason comes from its lastError.
void saveThroughDocument(CZQDoc& doc, CSet& set) {
    if (!doc.SaveSet(set, false)) {
        fmt::print(stderr, "{}\n", kMsgErrorSavingSetFile);
        throw Failure(doc.lastError().empty()
                          ? std::string()
                          : fmt::format("obrix: {}: {}", set.szFile, doc.lastError()));
    }
}

} // namespace

void addSetCreationCommands(CLI::App& set, Context& ctx) {
    {
        auto* cmd = set.add_subcommand("new", "Create a set as the new-set wizard does");
        // The parser writes into these values after this function has returned. The callback's
        // copies of the shared pointers keep them alive until then.
        auto name = std::make_shared<std::string>();
        auto count = std::make_shared<long>(10);
        auto image = std::make_shared<std::string>();
        auto fields = std::make_shared<std::vector<std::string>>();
        cmd->add_option("NAME", *name, "The set's name")->required();
        // The upper bound keeps the later cast to 16 bits lossless.
        cmd->add_option("--computers", *count, "How many computers it holds (default 10)")
            ->check(CLI::Range(1L, 32767L));
        cmd->add_option("--image", *image, "The base image file");
        cmd->add_option("FIELD=VALUE", *fields, "Further fields: " + setFieldNames());
        ctx.onRun(cmd, [&ctx, name, count, image, fields] {
            auto assignments = parseAssignments(*fields);
            // These names have their own arguments, so a second value for them is refused instead
            // of overriding the first.
            for (const auto& [k, v] : assignments)
                if (k == "szName" || k == "image" || k == "imgBase.szPath")
                    throw UsageError(fmt::format("give {} with NAME or --image", k));
            if (name->size() > decltype(CSet::szName)::maxLength)
                throw UsageError(fmt::format("NAME holds at most {} characters",
                                             decltype(CSet::szName)::maxLength));
            if (image->size() > decltype(CImageRef::szPath)::maxLength)
                throw UsageError(fmt::format("--image holds at most {} characters",
                                             decltype(CImageRef::szPath)::maxLength));
            // Turns true only after the last computer is added. Declared before the document, as
            // are the assignments, because the hook refers to them.
            bool finished = false;
            CZQDoc::Hooks hooks;
            // What the wizard's pages and its Finish do to the new set.
            hooks.runNewSetWizard = [&](CSet& s) {
                s.szName.assign(*name);
                // Has to be set before applySetFields, which uses the count to fill ipTo when only
                // ipFrom is given.
                s.nNewComputers = static_cast<std::uint16_t>(*count);
                if (!image->empty()) {
                    s.imgBase.szPath.assign(*image);
                    LoadFromImage(s.imgBase, false);
                }
                applySetFields(s, assignments, ctx.prompt());
                // applySetFields generates a name only when a computer name field is given, so it
                // is done here for the other cases, before the first computer is added.
                s.GenerateNextName();
                // One computer that cannot be added ends the whole command: finished stays false
                // and the check below throws.
                for (long i = 0; i < *count; ++i)
                    if (!s.AddComputer(&ctx.prompt()))
                        return false;
                finished = true;
                return true;
            };
            Document d(ctx, std::move(hooks));
            if (!d.doc.commandNewSet() || !finished)
                throw Failure();
            // The set just created is taken to be the last in the collection.
            CSet& s = *d.doc.sets().at(d.doc.sets().size() - 1);
            // The document does not check its save; the command line does.
            if (s.bModified)
                saveThroughDocument(d.doc, s);
            printLine(s.szFile);
        });
    }
    {
        auto* cmd = set.add_subcommand("import", "Create a set from a comma-separated file");
        auto file = std::make_shared<std::string>();
        auto name = std::make_shared<std::string>();
        cmd->add_option("CSVFILE", *file, "The import file")->required();
        cmd->add_option("--name", *name, "The set's name (default \"Imported Set\")");
        ctx.onRun(cmd, [&ctx, file, name] {
            // Checked before the import, so a name that is too long creates no set.
            if (name->size() > decltype(CSet::szName)::maxLength)
                throw UsageError(fmt::format("--name holds at most {} characters",
                                             decltype(CSet::szName)::maxLength));
            Document d(ctx);
            if (!d.doc.importSetFrom(*file))
                throw Failure();
            CSet& s = *d.doc.sets().at(d.doc.sets().size() - 1);
            if (!name->empty()) {
                s.szName.assign(*name);
                // The file is assigned again after the renaming and before the save, so the set is
                // written to, and printed with, its final file.
                d.doc.AssignNewSetFile(s);
            }
            // Saved without looking at bModified, unlike in new, so a failed write is always
            // reported.
            saveThroughDocument(d.doc, s);
            printLine(s.szFile);
        });
    }
}

} // namespace obrix::cli
