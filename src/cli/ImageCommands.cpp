// image info: what the console reads from an image file and plans from it.
// image capture / image restore: a disk into an image file and back.

#include "CliContext.h"
#include "JsonRecords.h"
#include "SetFiles.h"

#include "disk/ImageCapture.h"
#include "disk/ImageRestore.h"

#include "image/CompressedFileHandle.h"
#include "image/ContentType.h"
#include "image/ImageErrors.h"
#include "image/ImageInfo.h"
#include "image/ImagePlanning.h"
#include "model/ImageRef.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <memory>
#include <unistd.h>

namespace obrix::cli {

namespace {

using Json = nlohmann::ordered_json;

// The fields keep the names of the Segment members. Children are given as a count only, and the
// engine data as hexadecimal text.
Json segmentJson(const Segment& s, int index) {
    Json clusters = Json::array();
    for (auto c : s.alClusterCount)
        clusters.push_back(c);
    return Json{{"index", index},
                {"nLevel", s.nLevel},
                {"contentType", s.contentType},
                {"contentName", std::string(ContentTypeName(s.contentType))},
                {"bSystemID", s.bSystemID},
                {"lStartBlock", s.lStartBlock},
                {"lSizeInBlocks", s.lSizeInBlocks},
                // In 64 bits, also beyond what the 32-bit fields hold.
                {"startBlock", s.startBlock()},
                {"sizeInBlocks", s.sizeInBlocks()},
                {"dwEngineValueA", s.dwEngineValueA},
                {"dwEngineValueB", s.dwEngineValueB},
                {"alClusterCount", clusters},
                {"abEngineDataA", hexBytes(s.abEngineDataA)},
                {"abEngineDataB", hexBytes(s.abEngineDataB)},
                {"nTableSlot", s.nTableSlot},
                {"bBootable", s.bBootable},
                {"children", s.children.count()}};
}

// As the console shows a drive size; beyond the 65,535 MB the set holds, the
// real size (the set's field then holds its largest value).
std::string driveSizeText(std::int64_t blocks) {
    // The limit keeps the narrowing cast exact: 65,535 MB still goes through formatSizeMB, while
    // 65,536 MB would wrap to 0 in 16 bits and is printed as 64.0 GB instead.
    const std::int32_t mb = BlocksToMB(blocks);
    if (mb <= 0xFFFF)
        return formatSizeMB(std::uint16_t(mb));
    return fmt::format("{:.1f} GB", double(mb) / 1024.0);
}

// Reads the file's description of the disk, then lets the planner work on the same path
// separately, and prints both results side by side. The output is gathered in full before anything
// is printed, apart from the error object for a file that cannot be read.
void imageInfo(const std::string& path, bool json) {
    ImageInfo info;
    DescriptionBlock description{};
    CreationTime created{};
    const int rc = ReadImageFile(path, info, description, created);
    // rc carries two meanings: from 1 up to just below kErrNotOpen it is the number of top-level
    // partitions, anything else is an error. Zero is therefore refused as well. With --json the
    // error is also printed as an object, so a caller that parses the output gets the code.
    if (rc < 1 || rc >= kErrNotOpen) {
        if (json)
            printJson(Json{
                {"path", latin1ToUtf8(path)}, {"error", rc}, {"errorText", imageErrorText(rc)}});
        throw Failure(fmt::format("obrix: {}: {}", path, imageErrorText(rc)));
    }
    unsigned compression = 0;
    {
        // The file is opened a second time only to learn its compression type. If that fails the
        // type stays 0 and the rest is still shown.
        CompressedFileHandle file;
        if (file.Open(path, BasicFileHandle::kModeRead) == kImageOk)
            compression = file.compressionType();
        file.Close();
    }
    const DriveSizeSummary sizes = ComputeDriveSizes(info);
    CImageRef planned(path);
    // A failed plan does not stop the command here. It is kept in plannedOk, so that the segments,
    // which often explain it, are printed first.
    const bool plannedOk = LoadFromImage(planned, false);

    // The description need not hold a terminating zero. When memchr finds none, the whole block is
    // taken as text instead of reading on past its end.
    const auto* end =
        static_cast<const char*>(std::memchr(description.data(), 0, description.size()));
    const std::string desc = latin1ToUtf8(std::string_view(
        description.data(), end ? std::size_t(end - description.data()) : description.size()));
    // The creation time is given twice: these raw values, and the formatted date beside them.
    Json tm = Json::array();
    for (auto v : created)
        tm.push_back(v);
    Json segments = Json::array();
    for (int i = 0; i < info.segmentCount(); ++i)
        segments.push_back(segmentJson(*info.segment(i), i));
    Json partitions = Json::array();
    for (const auto& p : planned.lstPartitions)
        partitions.push_back(toJson(p));

    // The drive sizes appear in two forms: in blocks, computed from the segments read above, and
    // in the planned image's own fields, which come from the separate planning pass.
    Json j{{"path", latin1ToUtf8(path)},
           {"szDescription", desc},
           {"tmCreated", tm},
           {"created", formatCreationDate(created)},
           {"geometry", Json{{"numCylinders", info.geometry.numCylinders},
                             {"numHead", info.geometry.numHead},
                             {"numSectors", info.geometry.numSectors}}},
           {"compressionType", compression},
           {"topLevelPartitions", rc},
           {"segmentList", segments},
           {"lOrgDriveSizeInBlocks", sizes.lOrgDriveSizeInBlocks},
           {"lMinDriveSizeInBlocks", sizes.lMinDriveSizeInBlocks},
           {"nOrigDriveSize", planned.nOrigDriveSize},
           {"nMinDriveSize", planned.nMinDriveSize},
           {"planned", plannedOk},
           {"lstPartitions", partitions}};
    if (json) {
        printJson(j);
    } else {
        printLine(fmt::format("path: {}", j["path"].get<std::string>()));
        printLine(fmt::format("description: {}", desc));
        // tm.dump() prints the raw time values as a JSON array after the date, also in the plain
        // text form.
        printLine(fmt::format("created: {} {}", formatCreationDate(created), tm.dump()));
        printLine(fmt::format("geometry: {} cylinders, {} heads, {} sectors",
                              info.geometry.numCylinders, info.geometry.numHead,
                              info.geometry.numSectors));
        printLine(fmt::format("compression: {}", compression));
        printLine(
            fmt::format("drive: original {} ({} blocks), minimum {} ({} blocks)",
                        driveSizeText(sizes.lOrgDriveSizeInBlocks), sizes.lOrgDriveSizeInBlocks,
                        driveSizeText(sizes.lMinDriveSizeInBlocks), sizes.lMinDriveSizeInBlocks));
        printLine("segments:");
        for (int i = 0; i < info.segmentCount(); ++i) {
            const Segment& s = *info.segment(i);
            printLine(fmt::format("  {:3} level {} {} (0x{:02x}) start {} size {} blocks slot {}{}",
                                  i, s.nLevel, ContentTypeName(s.contentType), s.bSystemID,
                                  s.startBlock(), s.sizeInBlocks(), s.nTableSlot,
                                  s.bBootable ? " bootable" : ""));
        }
        // The heading tells a failed plan from an image with no partitions; entries the planner
        // left in the list are printed either way.
        printLine(plannedOk ? "partitions:" : "partitions: cannot be planned");
        for (const auto& p : planned.lstPartitions)
            printLine(fmt::format("  {} {} (0x{:02x}) resizeable {} orig {} MB min {} max {} "
                                  "new {} percent {}{}",
                                  p.nPartNum, text(p.szType), p.bSystemID, p.bResizeable,
                                  p.nOrigSize, p.nMinSize, p.nMaxSize, p.nNewSize, p.nPercent,
                                  p.bByPercent ? " by percent" : ""));
    }
    // Thrown only after the output, so a script still gets the full record together with exit code
    // 1.
    if (!plannedOk)
        throw Failure(fmt::format("obrix: {}: the partitions cannot be planned", path));
}

// Ctrl+C and SIGTERM end a capture or restore at its next chunk, through
// the operation's own failure path (no partial image file is left).
std::atomic<bool> g_interrupted{false};

// A signal handler may do very little, so it only sets the flag. The running capture or restore is
// given the flag's address and ends the work itself.
void onImageInterrupt(int) {
    g_interrupted.store(true);
}

// Holds the handlers in place for one operation. The earlier ones are saved on entry and put back
// on any way out of the scope, a thrown Failure included, so Ctrl+C has its former effect again
// afterwards.
struct InterruptGuard {
    struct sigaction oldInt {
    }, oldTerm{};
    InterruptGuard() {
        // Cleared before the handlers are installed. In the other order, a signal arriving between
        // the two steps would be wiped out, and without clearing, an earlier interrupt would end
        // the next operation at once.
        g_interrupted.store(false);
        // The zeroed flags leave out SA_RESTART, so a blocking call that a signal breaks off can
        // return with EINTR instead of being resumed by the system.
        struct sigaction sa {};
        sa.sa_handler = onImageInterrupt;
        sigemptyset(&sa.sa_mask);
        sigaction(SIGINT, &sa, &oldInt);
        sigaction(SIGTERM, &sa, &oldTerm);
    }
    ~InterruptGuard() {
        sigaction(SIGINT, &oldInt, nullptr);
        sigaction(SIGTERM, &oldTerm, nullptr);
    }
};

// Turns the command's arguments into CaptureOptions and runs the capture with progress and
// interrupt flag attached. Errors come back in the result rather than as an image error code, and
// become a Failure here.
void imageCapture(const std::string& source, const std::string& output,
                  const std::string& description, int level, bool wholeDirty) {
    // Counted in bytes, not characters, and checked before the source or the output is touched.
    // 511 bytes pass, 512 are a usage error.
    if (description.size() > 511)
        throw UsageError("obrix: the description is longer than 511 bytes");
    disk::CaptureOptions options;
    options.description = description;
    options.level = level;
    options.wholeDirty = wholeDirty;
    // The second argument tells whether standard error is a terminal, so that progress can suit a
    // screen or a log.
    disk::TextProgress progress(stderr, ::isatty(STDERR_FILENO) != 0);
    InterruptGuard guard;
    const disk::CaptureResult r =
        disk::captureDiskToFile(source, output, options, &progress, &g_interrupted);
    if (!r.ok)
        throw Failure(fmt::format("obrix: capture failed: {}", r.error));
    // The summary goes to standard error because with "-" as OUTPUT the standard output carries
    // the image itself. The first size is the disk data stored, the second the image's.
    std::fprintf(stderr, "captured %s of disk data into %s (%s)\n",
                 disk::TextProgress::formatBytes(r.storedBytes).c_str(), output.c_str(),
                 disk::TextProgress::formatBytes(r.imageBytes).c_str());
    // Not a failure: the capture has succeeded, and the note only tells why the image may be
    // larger than expected.
    if (r.chunksFailedCheck)
        std::fprintf(stderr,
                     "obrix: note: %llu chunks did not decode back to the disk's bytes after "
                     "compression and were stored uncompressed; the image restores\n",
                     static_cast<unsigned long long>(r.chunksFailedCheck));
}

void imageRestore(const std::string& image, const std::string& target, const std::string& setPath) {
    // Declared at function level because options.plan will point into it; it has to live until
    // restoreImageFile returns.
    CSet set;
    disk::RestoreOptions options;
    // Without a set path, options.plan keeps its default and the restore gets no plan from here. A
    // set with an empty partition list is refused before the target is touched, since its plan
    // could not size anything.
    if (!setPath.empty()) {
        set = loadSetFile(setPath);
        if (set.imgBase.lstPartitions.empty())
            throw Failure(
                fmt::format("obrix: {}: the set has no partition plan for its image", setPath));
        options.plan = &set.imgBase;
    }
    disk::TextProgress progress(stderr, ::isatty(STDERR_FILENO) != 0);
    // Installed only after the set file is loaded, so a signal during loading still acts as it did
    // before.
    InterruptGuard guard;
    const disk::RestoreResult r =
        disk::restoreImageFile(image, target, options, &progress, &g_interrupted);
    if (!r.ok)
        throw Failure(fmt::format("obrix: restore failed: {}", r.error));
    std::fprintf(stderr, "restored %s onto %s\n",
                 disk::TextProgress::formatBytes(r.bytesWritten).c_str(), target.c_str());
}

} // namespace

// Registers info, capture and restore under one command that needs exactly one of them. The values
// are shared pointers because parsing fills them later, and each action reads them only when it
// runs.
void addImageCommands(CLI::App& app, Context& ctx) {
    auto* image = app.add_subcommand("image", "Inspect, capture and restore image files");
    image->require_subcommand(1);
    auto* cmd = image->add_subcommand("info", "What the console reads from an image file");
    auto file = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    cmd->add_option("IMGFILE", *file, "The image file")->required();
    cmd->add_flag("--json", *json, "Print as JSON");
    ctx.onRun(cmd, [file, json] { imageInfo(*file, *json); });

    auto* capture =
        image->add_subcommand("capture", "Capture a disk (MBR or GPT) into an image file");
    auto source = std::make_shared<std::string>();
    auto output = std::make_shared<std::string>();
    auto description = std::make_shared<std::string>();
    capture->add_option("SOURCE", *source, "The disk: a block device or a disk-image file")
        ->required();
    capture->add_option("OUTPUT", *output, "The image file to write (- for the standard output)")
        ->required();
    capture->add_option("--description", *description, "The image's description text");
    // The default stands in the value itself, so a run without --level uses 1. The range check
    // refuses 0 or 20 while the command line is parsed, before imageCapture is reached.
    auto level = std::make_shared<int>(1);
    capture
        ->add_option("--level", *level,
                     "Compression level of the disk data, 1 (fastest, the default) to 19 "
                     "(smallest image, several times slower)")
        ->check(CLI::Range(1, 19));
    auto wholeDirty = std::make_shared<bool>(false);
    capture->add_flag("--whole-dirty", *wholeDirty,
                      "Capture an NTFS volume marked dirty (a check pending) whole, every "
                      "non-zero block, instead of refusing it; it then keeps its size");
    ctx.onRun(capture, [source, output, description, level, wholeDirty] {
        imageCapture(*source, *output, *description, *level, *wholeDirty);
    });

    auto* restore = image->add_subcommand("restore", "Restore an image file onto a disk");
    auto imagePath = std::make_shared<std::string>();
    auto target = std::make_shared<std::string>();
    // Stays empty when --set is not given, which imageRestore takes to mean that there is no set.
    auto setPath = std::make_shared<std::string>();
    restore->add_option("IMAGE", *imagePath, "The image file (- for the standard input)")
        ->required();
    restore->add_option("TARGET", *target, "The disk: a block device or a disk-image file")
        ->required();
    restore->add_option("--set", *setPath,
                        "A set file whose image reference sizes the partitions on this target");
    ctx.onRun(restore,
              [imagePath, target, setPath] { imageRestore(*imagePath, *target, *setPath); });
}

} // namespace obrix::cli
