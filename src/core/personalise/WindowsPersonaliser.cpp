// Windows systems get an answer file, which Windows' setup reads at the
// first start of a generalised image (docs/personalisation.md). The NTFS
// volume is read and written with ntfs-3g's own tools, without mounting.

#include "personalise/AnswerFile.h"
#include "personalise/PartitionAccess.h"
#include "personalise/Personaliser.h"
#include "personalise/ToolRun.h"

#include "base/FixedText.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

namespace obrix {

namespace {

using Outcome = PersonaliseResult::Outcome;

// System32 lists thousands of names.
constexpr std::size_t kListingMax = 8 << 20;

// The file system's free bytes from `ntfsinfo -m`, or nothing.
std::optional<std::uint64_t> ntfsFreeBytes(const std::string& info) {
    auto number = [&](const char* label) -> std::optional<std::uint64_t> {
        const auto at = info.find(label);
        if (at == std::string::npos)
            return std::nullopt;
        return std::strtoull(info.c_str() + at + std::strlen(label), nullptr, 10);
    };
    const auto cluster = number("Cluster Size:");
    const auto free = number("Free Clusters:");
    if (!cluster || !free)
        return std::nullopt;
    return *free * *cluster;
}

// A temporary file holding `data`, removed when this ends.
class TemporaryCopy {
public:
    explicit TemporaryCopy(const std::string& data) {
        const char* dir = std::getenv("TMPDIR");
        std::string name = std::string(dir && *dir ? dir : "/tmp") + "/obrix-answer.XXXXXX";
        const int fd = ::mkstemp(name.data());
        if (fd < 0)
            return;
        std::size_t done = 0;
        while (done < data.size()) {
            const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            done += std::size_t(n);
        }
        const bool ok = done == data.size() && ::fsync(fd) == 0;
        ::close(fd);
        if (ok)
            m_path = name;
        else
            ::unlink(name.c_str());
    }
    ~TemporaryCopy() {
        if (!m_path.empty())
            ::unlink(m_path.c_str());
    }
    const std::string& path() const { return m_path; }

private:
    std::string m_path;
};

// The NTFS volume as the tools see it. Names are looked up without regard
// to case, as Windows does, and used with the case they have.
class NtfsToolVolume {
public:
    // The tools take no "--": a device path never starts with '-', so that
    // it cannot be read as an option.
    explicit NtfsToolVolume(const std::string& device)
        : m_device(device.empty() || device[0] == '/' ? device : "./" + device) {}

    // The entries of a directory ("" is the root), or nothing with the
    // tool's reason.
    std::optional<std::vector<std::string>> list(const std::string& dir, std::string* why) {
        std::string error;
        const auto out = runTool({"ntfsls", "-p", "/" + dir, m_device}, kListingMax, &error);
        if (!out || out->exitCode != 0) {
            *why = out ? firstLine(out->err) : error;
            return std::nullopt;
        }
        std::vector<std::string> names;
        std::stringstream lines(out->out);
        std::string line;
        while (std::getline(lines, line))
            if (!line.empty())
                names.push_back(line);
        return names;
    }

    // The path of `parts` under `dir` with each name as the volume spells
    // it, or nothing when one is missing.
    std::optional<std::string> find(const std::string& dir, std::vector<std::string> parts) {
        std::string path = dir;
        for (const auto& part : parts) {
            std::string why;
            const auto names = list(path, &why);
            if (!names)
                return std::nullopt;
            const std::string* hit = nullptr;
            for (const auto& n : *names)
                if (equalsNoCase(n, part))
                    hit = &n;
            if (!hit)
                return std::nullopt;
            path += (path.empty() ? "" : "/") + *hit;
        }
        return path;
    }

    std::optional<std::string> read(const std::string& path, std::size_t max, std::string* why) {
        std::string error;
        const auto out = runTool({"ntfscat", m_device, path}, max, &error);
        if (!out || out->exitCode != 0) {
            *why = out ? firstLine(out->err) : error;
            return std::nullopt;
        }
        return out->out;
    }

    bool write(const std::string& localFile, const std::string& path, std::string* why) {
        std::string error;
        const auto out = runTool({"ntfscp", m_device, localFile, path}, kListingMax, &error);
        if (!out || out->exitCode != 0) {
            *why = out ? firstLine(out->err) : error;
            return false;
        }
        return true;
    }

    std::optional<std::uint64_t> freeBytes() {
        std::string error;
        const auto out = runTool({"ntfsinfo", "-m", m_device}, kListingMax, &error);
        if (!out || out->exitCode != 0)
            return std::nullopt;
        return ntfsFreeBytes(out->out);
    }

    static std::string firstLine(const std::string& text) {
        std::string line = text.substr(0, text.find('\n'));
        return line.empty() ? "the tool failed without a message" : line.substr(0, 200);
    }

private:
    std::string m_device;
};

class WindowsPersonaliser final : public SystemPersonaliser {
public:
    std::string_view kind() const override { return "Windows"; }
    PersonaliseResult personalise(const PartitionLocation& partition,
                                  const ComputerSettings& settings) override;

private:
    struct AnswerFileSpot {
        std::string path;                    // where the merged file goes
        std::optional<std::string> existing; // the file whose settings are kept
        std::string existingPath;
    };
    std::optional<AnswerFileSpot> chooseAnswerFile(NtfsToolVolume& volume,
                                                   const std::string& windows, std::string* why);
};

// Windows reads the first of these it finds; the merged file replaces that
// one so that nothing the image's own file says is lost or overridden.
std::optional<WindowsPersonaliser::AnswerFileSpot>
WindowsPersonaliser::chooseAnswerFile(NtfsToolVolume& volume, const std::string& windows,
                                      std::string* why) {
    const std::vector<std::vector<std::string>> readOrder = {
        {"Panther", "Unattend", "Unattend.xml"},
        {"Panther", "unattend.xml"},
        {"System32", "Sysprep", "unattend.xml"}};
    AnswerFileSpot spot;
    for (const auto& parts : readOrder) {
        if (auto found = volume.find(windows, parts)) {
            std::string error;
            auto text = volume.read(*found, answer_file::kMaxSize + 1, &error);
            if (!text) {
                *why = "cannot read " + *found + ": " + error;
                return std::nullopt;
            }
            spot.path = *found;
            spot.existingPath = *found;
            spot.existing = std::move(*text);
            return spot;
        }
    }
    if (auto panther = volume.find(windows, {"Panther"}))
        spot.path = *panther + "/unattend.xml";
    else if (auto sysprep = volume.find(windows, {"System32", "Sysprep"}))
        spot.path = *sysprep + "/unattend.xml";
    else {
        *why = "no " + windows + "/Panther or System32/Sysprep folder for the answer file";
        return std::nullopt;
    }
    return spot;
}

// Whether the partition starts with an NTFS boot sector ("NTFS    " at byte 3).
bool startsWithNtfs(const PartitionLocation& partition) {
    const int fd = ::open(partition.path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return false;
    char id[8] = {};
    const bool read = ::pread(fd, id, sizeof id, off_t(partition.offset + 3)) == sizeof id;
    ::close(fd);
    return read && std::memcmp(id, "NTFS    ", sizeof id) == 0;
}

bool hasWindowsSettings(const ComputerSettings& s) {
    return !s.computerName.empty() || s.membership != ComputerSettings::Membership::Unchanged ||
           s.tcpIp != ComputerSettings::TcpIp::Unchanged || !s.owner.empty() ||
           !s.organisation.empty() || !s.productKey.empty();
}

PersonaliseResult WindowsPersonaliser::personalise(const PartitionLocation& partition,
                                                   const ComputerSettings& settings) {
    PartitionDevice device(partition);
    if (device.path().empty())
        return PersonaliseResult::make(
            startsWithNtfs(partition) ? Outcome::Failed : Outcome::NotRecognised, device.problem());
    NtfsToolVolume volume(device.path());
    std::string why;
    if (!volume.list("", &why)) {
        if (startsWithNtfs(partition))
            return PersonaliseResult::make(Outcome::Failed, "cannot read the NTFS volume: " + why);
        return PersonaliseResult::make(Outcome::NotRecognised, "no NTFS file system (" + why + ")");
    }
    const auto windows = volume.find("", {"Windows"});
    if (!windows || !volume.find(*windows, {"System32"}))
        return PersonaliseResult::make(Outcome::NotRecognised, "NTFS without Windows/System32");

    // Windows makes its own new identity when a generalised image starts.
    if (!hasWindowsSettings(settings))
        return PersonaliseResult::make(Outcome::Personalised, "no settings to write");
    if (auto problem = windowsSettingsProblem(settings))
        return PersonaliseResult::make(Outcome::Failed, *problem);
    if (auto problem = partitionWriteProblem(partition))
        return PersonaliseResult::make(Outcome::Failed, *problem);

    const auto spot = chooseAnswerFile(volume, *windows, &why);
    if (!spot)
        return PersonaliseResult::make(Outcome::Failed, why);
    const std::string architecture = volume.find(*windows, {"SysWOW64"}) ? "amd64" : "x86";
    const auto merged = mergeAnswerFile(spot->existing, settings, architecture, &why);
    if (!merged)
        return PersonaliseResult::make(Outcome::Failed, why);

    // ntfscp truncates before it writes: make sure the file fits first.
    const auto free = volume.freeBytes();
    const std::uint64_t need = merged->size() + 64 * 1024;
    if (!free || *free < need)
        return PersonaliseResult::make(Outcome::Failed,
                                       free ? "file system full: " + std::to_string(*free) +
                                                  " bytes free, " + std::to_string(need) + " needed"
                                            : "cannot tell the free space of the NTFS volume");
    TemporaryCopy local(*merged);
    if (local.path().empty())
        return PersonaliseResult::make(Outcome::Failed, "no temporary file for the answer file");
    if (!volume.write(local.path(), spot->path, &why))
        return PersonaliseResult::make(Outcome::Failed, "cannot write " + spot->path + ": " + why);
    const auto back = volume.read(spot->path, merged->size() + 1, &why);
    if (!back || *back != *merged) {
        // Put the image's own file back rather than leave a broken one.
        if (spot->existing) {
            TemporaryCopy old(*spot->existing);
            std::string ignored;
            if (!old.path().empty())
                volume.write(old.path(), spot->path, &ignored);
        }
        return PersonaliseResult::make(Outcome::Failed,
                                       spot->path + " did not read back as written");
    }
    PersonaliseResult r =
        PersonaliseResult::make(Outcome::Personalised, "answer file " + spot->path);
    r.changed.push_back(spot->path);
    return r;
}

} // namespace

std::unique_ptr<SystemPersonaliser> makeWindowsPersonaliser() {
    return std::make_unique<WindowsPersonaliser>();
}

} // namespace obrix
