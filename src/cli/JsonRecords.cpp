/*
 * Turns stored records (sets, computers, images, jobs, index entries, master reports) into JSON
 * trees and prints a finished tree on standard output. The converters call one another downwards:
 * a job holds its entries and a set, a set its computers and images, an image its partitions. Each
 * returns its subtree by value and keeps no state between calls. The trees keep keys in insertion
 * order, so the order of the pairs in a converter is the order in the output.
 */
#include "JsonRecords.h"

#include "model/Set.h"
#include "monitor/MasterStatus.h"
#include "queue/Job.h"
#include "queue/JobIndex.h"

#include <fmt/core.h>

#include <cstdio>

namespace obrix::cli {

using Json = nlohmann::ordered_json;

// Latin-1 code points equal their byte values, so a byte below 0x80 stays one byte and the others
// become two: 0xE9 gives 0xC3 0xA9. Stored text has to pass through here, since the JSON library
// throws when it dumps a string that is not valid UTF-8.
std::string latin1ToUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (unsigned char c : text) {
        if (c < 0x80) {
            out.push_back(static_cast<char>(c));
        } else {
            out.push_back(static_cast<char>(0xC0 | (c >> 6)));
            out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
    }
    return out;
}

// The zero padding keeps two digits for each byte, so 0x0A comes out as "0a" and the byte
// boundaries stay recoverable.
std::string hexBytes(std::span<const std::uint8_t> bytes) {
    std::string out;
    out.reserve(bytes.size() * 2);
    for (auto b : bytes)
        out += fmt::format("{:02x}", b);
    return out;
}

std::string dotted(std::span<const std::uint8_t, 4> b) {
    return fmt::format("{}.{}.{}.{}", b[0], b[1], b[2], b[3]);
}
// The span made from the byte array has its length in its type, which the four-byte overload
// requires; a span of run-time length would not convert.
std::string dotted(const IpAddress& address) { return dotted(std::span(address.bytes)); }

// A JSON string rather than a number, so leading zeros stay and readers that hold numbers as
// doubles lose no digits.
static Json uid(const Uid& u) { return u.toString(); }

Json toJson(const CPartitionEntry& e) {
    // A braced list whose elements are all pairs starting with a string becomes an object; one
    // element of another shape would turn the whole list into an array.
    return Json{{"nPartNum", e.nPartNum},       {"bSystemID", e.bSystemID},
                {"szType", text(e.szType)},     {"bResizeable", e.bResizeable},
                {"nOrigSize", e.nOrigSize},     {"nMinSize", e.nMinSize},
                {"nMaxSize", e.nMaxSize},       {"nNewSize", e.nNewSize},
                {"nPercent", e.nPercent},       {"bByPercent", e.bByPercent},
                {"abReserved", hexBytes(e.abReserved)}};
}

Json toJson(const CImageRef& r) {
    // Started as an array, not as a default value: a default Json is null, and an empty partition
    // list would print as null instead of []. The other converters do the same for their lists.
    Json parts = Json::array();
    for (const auto& p : r.lstPartitions)
        parts.push_back(toJson(p));
    Json tm = Json::array();
    for (auto v : r.tmCreated)
        tm.push_back(v);
    return Json{{"szPath", text(r.szPath)},
                {"bReservedA", r.bReservedA},
                {"abReserved", hexBytes(r.abReserved)},
                {"tmCreated", tm},
                {"bReservedB", r.bReservedB},
                {"bReservedC", r.bReservedC},
                {"nOrigDriveSize", r.nOrigDriveSize},
                {"nMinDriveSize", r.nMinDriveSize},
                {"szSwitches", text(r.szSwitches)},
                {"lstPartitions", parts}};
}

Json toJson(const CStatus& s) {
    return Json{{"bSlave", s.bSlave},
                {"fStatus", s.fStatus},
                {"pctComplete", s.pctComplete},
                {"szStatus", text(s.szStatus)}};
}

Json toJson(const CComputer& c) {
    Json images = Json::array();
    for (const auto& i : c.lstImages)
        images.push_back(toJson(i));
    return Json{{"uid", uid(c.uid)},
                {"szAlias", text(c.szAlias)},
                {"szName", text(c.szName)},
                {"szUserName", text(c.szUserName)},
                {"szCompany", text(c.szCompany)},
                {"szProductId", text(c.szProductId)},
                {"netAddr", dotted(c.netAddr)},
                {"szHostName", text(c.szHostName)},
                {"lstImages", images},
                {"status", toJson(c.status)}};
}

// imgBase and compNext are single records that go through the same converters as the members of
// lstImages and lstComputers, so a change to those converters shows in both places.
Json toJson(const CSet& s) {
    Json dns = Json::array();
    for (const auto& a : s.ipDns)
        dns.push_back(dotted(a));
    Json wins = Json::array();
    for (const auto& a : s.ipWins)
        wins.push_back(dotted(a));
    Json images = Json::array();
    for (const auto& i : s.lstImages)
        images.push_back(toJson(i));
    Json computers = Json::array();
    for (const auto& c : s.lstComputers)
        computers.push_back(toJson(c));
    return Json{{"nVersion", s.nVersion},
                {"abReserved", hexBytes(s.abReserved)},
                {"uid", uid(s.uid)},
                {"szName", text(s.szName)},
                {"fLicensing", s.fLicensing},
                {"nMemberOf", s.nMemberOf},
                {"szMemberOf", text(s.szMemberOf)},
                {"fTcpIp", s.fTcpIp},
                {"ipFrom", dotted(s.ipFrom)},
                {"ipTo", dotted(s.ipTo)},
                {"ipNetmask", dotted(s.ipNetmask)},
                {"ipGateway", dotted(s.ipGateway)},
                {"szTcpDomain", text(s.szTcpDomain)},
                {"ipDns", dns},
                {"ipWins", wins},
                {"fNwClient", s.fNwClient},
                {"szPrefServer", text(s.szPrefServer)},
                {"szPrefTree", text(s.szPrefTree)},
                {"szContext", text(s.szContext)},
                {"bPrefTree", s.bPrefTree},
                {"bLoginScripts", s.bLoginScripts},
                {"fCompName", s.fCompName},
                {"szFixedText", text(s.szFixedText)},
                {"nRangeStart", s.nRangeStart},
                {"bAppend", s.bAppend},
                {"bNumericRange", s.bNumericRange},
                {"imgBase", toJson(s.imgBase)},
                {"compNext", toJson(s.compNext)},
                {"lstImages", images},
                {"lstComputers", computers}};
}

Json toJson(const CMasterStatus& m) {
    Json clients = Json::array();
    for (const auto& u : m.lstClients)
        clients.push_back(uid(u));
    Json failed = Json::array();
    for (const auto& u : m.lstFailed)
        failed.push_back(uid(u));
    return Json{{"uidMaster", uid(m.uidMaster)},
                {"uidJob", uid(m.uidJob)},
                {"abReserved", hexBytes(m.abReserved)},
                {"bContinue", m.bContinue},
                {"bPingClients", m.bPingClients},
                {"nMaxBandwidth", m.nMaxBandwidth},
                {"nPart", m.nPart},
                {"pctPartComplete", m.pctPartComplete},
                {"pctTotComplete", m.pctTotComplete},
                {"nBcastSpeed", m.nBcastSpeed},
                {"status", toJson(m.status)},
                {"lstClients", clients},
                {"lstFailed", failed}};
}

Json toJson(const CJobIndex& e) {
    return Json{{"szAlias", text(e.szAlias)},
                {"szName", text(e.szName)},
                {"fStatus", e.fStatus},
                {"uid", uid(e.uid)},
                {"bMaster", e.bMaster},
                {"netAddr", dotted(std::span(e.netAddr))},
                {"nodeAddr", hexBytes(e.nodeAddr)}};
}

// An unreadable job still gets all its keys, so the shape of the record does not depend on the
// readable flag; a consumer must test that flag before using the rest.
Json toJson(const CJob& j) {
    Json entries = Json::array();
    for (const auto& e : j.lstEntries)
        entries.push_back(toJson(e));
    return Json{{"szFile", latin1ToUtf8(j.szFile)},
                // False for a job whose file could not be read: the fields
                // below are then not the file's.
                {"readable", j.contentComplete()},
                {"nVersion", j.nVersion},
                {"uid", uid(j.uid)},
                {"szDesc", text(j.szDesc)},
                {"fStatus", j.fStatus},
                {"nEntriesOffset", j.nEntriesOffset},
                {"nSetOffset", j.nSetOffset},
                {"lstEntries", entries},
                {"set", toJson(j.set)}};
}

// The document is complete in memory before the first byte is written, so a dump that throws
// leaves standard output untouched. The 2 is the indent per level.
void printJson(const Json& j) {
    const std::string s = j.dump(2);
    std::fwrite(s.data(), 1, s.size(), stdout);
    std::fputc('\n', stdout);
}

} // namespace obrix::cli
