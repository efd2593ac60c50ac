// Feeds arbitrary bytes to the image reader and the planner as an image file.

#include "image/ImageInfo.h"
#include "image/ImagePlanning.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>

namespace {

std::string scratchPath() {
    char path[] = "/tmp/obrix-image-fuzz-XXXXXX";
    const int fd = mkstemp(path);
    if (fd >= 0)
        close(fd);
    static std::string kept = path;
    std::atexit([] { unlink(kept.c_str()); });
    return path;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::string path = scratchPath();
    // Damaged files print their diagnostics; run with -close_fd_mask=2 to
    // keep them out of the fuzzer's output.
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return 0;
    std::fwrite(data, 1, size, f);
    std::fclose(f);

    obrix::ImageInfo info;
    obrix::DescriptionBlock description{};
    obrix::CreationTime created{};
    const int rc = obrix::ReadImageFile(path, info, description, created);
    if (rc >= 1) {
        const obrix::DriveSizeSummary sizes = obrix::ComputeDriveSizes(info);
        std::vector<obrix::PartResizeInfo> plan;
        obrix::PlanPartitions(info, sizes, plan);
    }
    obrix::CImageRef ref(path);
    if (obrix::LoadFromImage(ref, false)) {
        obrix::CImageRef copy;
        copy.copyFrom(ref);
        obrix::Revalidate(ref);
        obrix::SettingsFit(copy, ref);
    }
    return 0;
}
