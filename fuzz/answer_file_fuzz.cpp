// The answer file comes from the restored image: any bytes must be refused
// or merged into a document that parses again, and merging that changes
// nothing more.
#include "personalise/AnswerFile.h"
#include "personalise/LinuxConfigFiles.h"

#include "model/Address.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

namespace {

obrix::ComputerSettings fuzzSettings() {
    obrix::ComputerSettings s;
    s.computerName = "PC07";
    s.hostName = "pc07";
    s.membership = obrix::ComputerSettings::Membership::Workgroup;
    s.memberOf = "LAB";
    s.tcpIp = obrix::ComputerSettings::TcpIp::Static;
    s.address = *obrix::ParseAddress("198.18.4.17");
    s.netmask = *obrix::ParseAddress("255.255.255.0");
    s.gateway = *obrix::ParseAddress("198.18.4.1");
    s.dns[0] = *obrix::ParseAddress("198.18.4.2");
    s.owner = "A & <B>";
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const obrix::ComputerSettings settings = fuzzSettings();
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string error;
    if (const auto merged = obrix::mergeAnswerFile(text, settings, "amd64", &error)) {
        const auto twice = obrix::mergeAnswerFile(*merged, settings, "amd64", &error);
        if (!twice || *twice != *merged)
            std::abort();
    }
    // The Linux files of the image go through their editors too.
    (void)obrix::editHostsFile(text, "golden", settings);
    (void)obrix::editInterfacesFile(text, settings);
    return 0;
}
