/*
 * Checks a parsed JSON description field by field and fills an ImageSpec from it. Integers go
 * through one range-checking helper, the segment tree is built by recursion from "disk", and
 * "data" is expanded into the bytes that follow. Errors are thrown with the place in the
 * description as a prefix, such as "disk.children[1]", which is carried down the recursion.
 */
#include "ImageDescription.h"

#include "base/WholeFile.h"
#include "image/ContentType.h"

#include <random>
#include <stdexcept>
#include <string>

namespace obrix::mkimage {

namespace {

using nlohmann::json;

// Limits both a file read for "data" and the total after repetition.
constexpr std::size_t kMaxDiskData = std::size_t(1) << 30;

std::runtime_error bad(const std::string& where, const std::string& what) {
    return std::runtime_error(where + ": " + what);
}

// An absent key gives the fallback, while a present one must be an integer that fits T. For a
// uint8_t, 300 fails in the unsigned branch and -1 in the signed one.
template <class T> T number(const json& j, const char* key, T fallback, const std::string& where) {
    if (!j.contains(key))
        return fallback;
    const json& v = j.at(key);
    if (!v.is_number_integer())
        throw bad(where, std::string("\"") + key + "\" must be an integer");
    // Unsigned values are compared as such, because one above the int64_t maximum would turn
    // negative if read as signed.
    if (v.is_number_unsigned()) {
        const auto u = v.get<std::uint64_t>();
        if (u > std::uint64_t(std::numeric_limits<T>::max()))
            throw bad(where, std::string("\"") + key + "\" is out of range");
        return static_cast<T>(u);
    }
    const auto s = v.get<std::int64_t>();
    if (s < std::int64_t(std::numeric_limits<T>::min()) ||
        s > std::int64_t(std::numeric_limits<T>::max()))
        throw bad(where, std::string("\"") + key + "\" is out of range");
    return static_cast<T>(s);
}

// Accepts a number or a name. A number only has to fit 16 bits and need not be a code with a name;
// a name must match one of the codes 0 to 14 exactly, including case.
std::int16_t contentType(const json& v, const std::string& where) {
    // Wraps the bare value in a one-key object so that number() can check it; the other array and
    // value checks here do the same.
    if (v.is_number_integer())
        return number<std::int16_t>(json{{"type", v}}, "type", 0, where);
    if (!v.is_string())
        throw bad(where, "\"type\" must be a code or a name such as \"FAT16\"");
    const std::string name = v.get<std::string>();
    for (int code = 0; code <= 14; ++code) {
        std::string_view table = ContentTypeName(code);
        // The names may be padded with spaces, which a description is not expected to repeat.
        while (!table.empty() && table.back() == ' ')
            table.remove_suffix(1);
        if (name == table)
            return static_cast<std::int16_t>(code);
    }
    throw bad(where, "unknown content type \"" + name + "\"");
}

// An array shorter than N fills the front of out and leaves the remaining bytes as they were.
template <std::size_t N>
void bytesField(const json& j, const char* key, std::array<std::uint8_t, N>& out,
                const std::string& where) {
    if (!j.contains(key))
        return;
    const json& v = j.at(key);
    if (!v.is_array() || v.size() > N)
        throw bad(where, std::string("\"") + key + "\" must be an array of at most " +
                             std::to_string(N) + " bytes");
    for (std::size_t i = 0; i < v.size(); ++i)
        out[i] = number<std::uint8_t>(json{{"b", v[i]}}, "b", 0, where);
}

// Builds one segment and, through itself, everything below it. The root has depth 0, and the depth
// check comes before the children are read, which bounds the recursion for any input.
SegmentSpec segmentFromJson(const json& j, const std::string& where, int depth) {
    if (!j.is_object())
        throw bad(where, "a segment must be an object");
    if (depth > ImageInfo::kMaxSegmentDepth)
        throw bad(where, "segments nested too deeply");
    SegmentSpec s;
    if (j.contains("type"))
        s.contentType = contentType(j.at("type"), where);
    // Assigned only when given, so that otherwise the default of SegmentSpec stays.
    if (j.contains("level"))
        s.nLevel = number<std::uint16_t>(j, "level", 0, where);
    s.bSystemID = number<std::uint8_t>(j, "systemId", 0, where);
    s.lStartBlock = number<std::uint32_t>(j, "start", 0, where);
    // There are 2048 blocks to a MB, so 500 becomes 1024000. The product is formed in 64 bits, so
    // 1048576 MB, or 2^31 blocks, is reported as out of range instead of wrapping.
    if (j.contains("sizeMB"))
        s.lSizeInBlocks = number<std::int32_t>(
            json{{"b", number<std::int64_t>(j, "sizeMB", 0, where) * 2048}}, "b", 0, where);
    // An exact "size" in blocks wins over "sizeMB", which serves as the fallback here.
    s.lSizeInBlocks = number<std::int32_t>(j, "size", s.lSizeInBlocks, where);
    s.dwEngineValueA = number<std::uint32_t>(j, "engineValueA", 0, where);
    s.dwEngineValueB = number<std::uint32_t>(j, "engineValueB", 0, where);
    if (j.contains("clustersAt8")) {
        // Counts for every cluster size from the count at 8 blocks.
        const auto at8 = number<std::int32_t>(j, "clustersAt8", 0, where);
        // The count halves as the cluster size doubles: 1000 at index 3 gives 8000 at index 0 and
        // 62 at index 7. The left shifts can pass the 32-bit range, hence the wider type and the
        // clamp.
        for (int e = 0; e < 8; ++e) {
            const std::int64_t c = e <= 3 ? std::int64_t(at8) << (3 - e) : at8 >> (e - 3);
            s.alClusterCount[e] = static_cast<std::int32_t>(
                std::clamp<std::int64_t>(c, INT32_MIN, INT32_MAX));
        }
    }
    // Read after "clustersAt8", so eight explicit counts replace the derived ones when both are
    // given.
    if (j.contains("clusters")) {
        const json& c = j.at("clusters");
        if (!c.is_array() || c.size() != 8)
            throw bad(where, "\"clusters\" must hold 8 counts");
        for (std::size_t e = 0; e < 8; ++e)
            s.alClusterCount[e] = number<std::int32_t>(json{{"c", c[e]}}, "c", 0, where);
    }
    bytesField(j, "engineDataA", s.abEngineDataA, where);
    bytesField(j, "engineDataB", s.abEngineDataB, where);
    s.nTableSlot = number<std::int16_t>(j, "tableSlot", -1, where);
    // true stands for 0x80, while a number is stored as it is, which lets a description set other
    // values of the byte.
    if (j.contains("bootable") && j.at("bootable").is_boolean())
        s.bBootable = j.at("bootable").get<bool>() ? 0x80 : 0;
    else
        s.bBootable = number<std::uint8_t>(j, "bootable", 0, where);
    // Not compared with the length of "children", so a description can state a different count.
    if (j.contains("childCount"))
        s.childCount = number<std::uint16_t>(j, "childCount", 0, where);
    if (j.contains("children")) {
        const json& c = j.at("children");
        if (!c.is_array() || c.size() > 0xFFFF)
            throw bad(where, "\"children\" must be an array of at most 65535 segments");
        for (std::size_t i = 0; i < c.size(); ++i)
            s.children.push_back(
                segmentFromJson(c[i], where + ".children[" + std::to_string(i) + "]", depth + 1));
    }
    return s;
}

// A plain string is returned as it is. An object supplies a unit from the first of "text", "file"
// and "random" that it has, and the unit is then repeated; with none of them the result is empty.
std::string diskData(const json& j, const std::filesystem::path& baseDir) {
    const std::string where = "data";
    if (j.is_string())
        return j.get<std::string>();
    if (!j.is_object())
        throw bad(where, "must be a text or an object");
    std::string unit;
    if (j.contains("text")) {
        unit = j.at("text").get<std::string>();
    } else if (j.contains("file")) {
        std::string error;
        auto bytes = readWholeFile(baseDir / j.at("file").get<std::string>(), kMaxDiskData, &error);
        if (!bytes)
            throw bad(where, error);
        unit = std::move(*bytes);
    } else if (j.contains("random")) {
        const auto n = number<std::uint32_t>(j, "random", 0, where);
        // The output of mt19937 is fixed by the C++ standard, so the same seed gives the same
        // bytes everywhere. Each byte is the low end of one draw.
        std::mt19937 rng(number<std::uint32_t>(j, "seed", 1, where));
        unit.resize(n);
        for (char& c : unit)
            c = static_cast<char>(rng());
    }
    const auto repeat = number<std::uint32_t>(j, "repeat", 1, where);
    // Checked in 64 bits before anything is reserved: 1 MiB repeated 1024 times is exactly the
    // limit and passes, 1025 times is refused.
    if (unit.size() * std::uint64_t(repeat) > kMaxDiskData)
        throw bad(where, "more than 1 GiB of disk data");
    std::string out;
    out.reserve(unit.size() * repeat);
    for (std::uint32_t i = 0; i < repeat; ++i)
        out += unit;
    return out;
}

} // namespace

ImageSpec specFromJson(const json& j, const std::filesystem::path& baseDir) {
    if (!j.is_object())
        throw bad("description", "must be a JSON object");
    ImageSpec layout;
    layout.description = j.value("description", std::string());
    // The limit counts bytes, so a text with multi-byte characters reaches it sooner.
    if (layout.description.size() > 512)
        throw bad("description", "longer than 512 bytes");
    // The array form lists the fields in the same order as the keys below. In the object form a
    // missing key becomes 0. Neither form checks that the values make a real calendar date.
    if (j.contains("created")) {
        const json& c = j.at("created");
        if (c.is_array()) {
            if (c.size() != 9)
                throw bad("created", "an array must hold the 9 calendar fields");
            for (std::size_t i = 0; i < 9; ++i)
                layout.tmCreated[i] = number<std::int32_t>(json{{"v", c[i]}}, "v", 0, "created");
        } else {
            static const char* keys[] = {"sec",  "min",  "hour", "mday", "mon",
                                         "year", "wday", "yday", "isdst"};
            for (std::size_t i = 0; i < 9; ++i)
                layout.tmCreated[i] = number<std::int32_t>(c, keys[i], 0, "created");
        }
    }
    if (j.contains("geometry")) {
        const json& g = j.at("geometry");
        layout.geometry.numCylinders = number<std::uint16_t>(g, "cylinders", 0, "geometry");
        layout.geometry.numHead = number<std::uint16_t>(g, "heads", 0, "geometry");
        layout.geometry.numSectors = number<std::uint16_t>(g, "sectors", 0, "geometry");
    }
    layout.compressionType = number<std::uint32_t>(j, "compression", 0, "compression");
    // The spec's own magic and version are the fallbacks, so a description names them only to
    // write unusual ones.
    layout.magic = number<std::uint32_t>(j, "magic", layout.magic, "magic");
    layout.version = number<std::uint32_t>(j, "version", layout.version, "version");
    layout.dwHeaderWord = number<std::uint32_t>(j, "headerWord", 0, "headerWord");
    layout.nHeaderShort = number<std::uint16_t>(j, "headerShort", 0, "headerShort");
    if (j.contains("tag")) {
        const std::string tag = j.at("tag").get<std::string>();
        // A shorter tag leaves the rest of the field at its default.
        if (tag.size() > layout.szTag.size())
            throw bad("tag", "longer than 10 bytes");
        std::copy(tag.begin(), tag.end(), layout.szTag.begin());
    }
    bytesField(j, "engineData", layout.engineData, "engineData");
    if (!j.contains("disk"))
        throw bad("disk", "the root segment is missing");
    layout.root = segmentFromJson(j.at("disk"), "disk", 0);
    if (j.contains("data"))
        layout.diskData = diskData(j.at("data"), baseDir);
    return layout;
}

} // namespace obrix::mkimage
