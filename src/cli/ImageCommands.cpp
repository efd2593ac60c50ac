// image info: what the console reads from an image file and plans from it.

#include "CliContext.h"
#include "JsonRecords.h"

#include "image/CompressedFileHandle.h"
#include "image/ContentType.h"
#include "image/ImageErrors.h"
#include "image/ImageInfo.h"
#include "image/ImagePlanning.h"
#include "model/ImageRef.h"

#include <CLI/CLI.hpp>
#include <fmt/core.h>

#include <cstring>
#include <ctime>
#include <memory>

namespace obrix::cli {

namespace {

using Json = nlohmann::ordered_json;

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
                {"dwEngineValueA", s.dwEngineValueA},
                {"dwEngineValueB", s.dwEngineValueB},
                {"alClusterCount", clusters},
                {"abEngineDataA", hexBytes(s.abEngineDataA)},
                {"abEngineDataB", hexBytes(s.abEngineDataB)},
                {"nTableSlot", s.nTableSlot},
                {"bBootable", s.bBootable},
                {"children", s.children.count()}};
}

void imageInfo(const std::string& path, bool json) {
    ImageInfo info;
    DescriptionBlock description{};
    CreationTime created{};
    const int rc = ReadImageFile(path, info, description, created);
    if (rc < 1 || rc >= kErrNotOpen) {
        if (json)
            printJson(Json{{"path", latin1ToUtf8(path)}, {"error", rc}});
        throw Failure(fmt::format("obrix: {}: image error {}", path, rc));
    }
    unsigned compression = 0;
    {
        CompressedFileHandle file;
        if (file.Open(path, BasicFileHandle::kModeRead) == kImageOk)
            compression = file.compressionType();
        file.Close();
    }
    const DriveSizeSummary sizes = ComputeDriveSizes(info);
    CImageRef planned(path);
    const bool plannedOk = LoadFromImage(planned, false);

    const auto* end = static_cast<const char*>(std::memchr(description.data(), 0, description.size()));
    const std::string desc = latin1ToUtf8(std::string_view(
        description.data(), end ? std::size_t(end - description.data()) : description.size()));
    Json tm = Json::array();
    for (auto v : created)
        tm.push_back(v);
    Json segments = Json::array();
    for (int i = 0; i < info.segmentCount(); ++i)
        segments.push_back(segmentJson(*info.segment(i), i));
    Json partitions = Json::array();
    for (const auto& p : planned.lstPartitions)
        partitions.push_back(toJson(p));

    Json j{{"path", latin1ToUtf8(path)},
           {"szDescription", desc},
           {"tmCreated", tm},
           {"created", formatCreationDate(created)},
           {"geometry",
            Json{{"numCylinders", info.geometry.numCylinders},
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
        printLine(fmt::format("created: {} {}", formatCreationDate(created), tm.dump()));
        printLine(fmt::format("geometry: {} cylinders, {} heads, {} sectors",
                              info.geometry.numCylinders, info.geometry.numHead,
                              info.geometry.numSectors));
        printLine(fmt::format("compression: {}", compression));
        printLine(fmt::format("drive: original {} ({} blocks), minimum {} ({} blocks)",
                              formatSizeMB(planned.nOrigDriveSize), sizes.lOrgDriveSizeInBlocks,
                              formatSizeMB(planned.nMinDriveSize), sizes.lMinDriveSizeInBlocks));
        printLine("segments:");
        for (int i = 0; i < info.segmentCount(); ++i) {
            const Segment& s = *info.segment(i);
            printLine(fmt::format("  {:3} level {} {} (0x{:02x}) start {} size {} blocks slot {}{}",
                                  i, s.nLevel, ContentTypeName(s.contentType), s.bSystemID,
                                  s.lStartBlock, s.lSizeInBlocks, s.nTableSlot,
                                  s.bBootable ? " bootable" : ""));
        }
        printLine(plannedOk ? "partitions:" : "partitions: cannot be planned");
        for (const auto& p : planned.lstPartitions)
            printLine(fmt::format("  {} {} (0x{:02x}) resizeable {} orig {} MB min {} max {} "
                                  "new {} percent {}{}",
                                  p.nPartNum, text(p.szType), p.bSystemID, p.bResizeable,
                                  p.nOrigSize, p.nMinSize, p.nMaxSize, p.nNewSize, p.nPercent,
                                  p.bByPercent ? " by percent" : ""));
    }
    if (!plannedOk)
        throw Failure(fmt::format("obrix: {}: the partitions cannot be planned", path));
}

} // namespace

void addImageCommands(CLI::App& app, Context& ctx) {
    auto* image = app.add_subcommand("image", "Inspect image files");
    image->require_subcommand(1);
    auto* cmd = image->add_subcommand("info", "What the console reads from an image file");
    auto file = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    cmd->add_option("IMGFILE", *file, "The image file")->required();
    cmd->add_flag("--json", *json, "Print as JSON");
    ctx.onRun(cmd, [file, json] { imageInfo(*file, *json); });
}

} // namespace obrix::cli
