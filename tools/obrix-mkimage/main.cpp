// obrix-mkimage: writes an image file from a JSON description, for tests,
// demonstrations and trying out the console. See README.md.

#include "DataPart.h"
#include "ImageDescription.h"

#include "base/WholeFile.h"

#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

// Ends with 0 when the image was written, 1 when reading, parsing, building or writing failed, and
// 2 for a wrong number of arguments.
int main(int argc, char** argv) {
    if (argc != 3 || std::strcmp(argv[1], "--help") == 0) {
        std::fprintf(stderr, "usage: obrix-mkimage DESCRIPTION.json OUTPUT.img\n"
                             "  DESCRIPTION.json may be - for the standard input.\n");
        return argc == 2 ? 0 : 2;
    }
    const std::string input = argv[1];
    const std::filesystem::path output = argv[2];
    try {
        nlohmann::json j;
        // Relative "data" files are looked up beside the description, or in the working directory
        // when it comes from standard input. A bare file name has an empty parent path, which also
        // amounts to the working directory.
        std::filesystem::path baseDir = ".";
        if (input == "-") {
            j = nlohmann::json::parse(std::cin);
        } else {
            std::string error;
            auto text = obrix::readWholeFile(input, 16u << 20, &error);
            if (!text) {
                std::fprintf(stderr, "obrix-mkimage: %s: %s\n", input.c_str(), error.c_str());
                return 1;
            }
            j = nlohmann::json::parse(*text);
            baseDir = std::filesystem::path(input).parent_path();
        }
        const obrix::ImageSpec layout = obrix::mkimage::specFromJson(j, baseDir);
        std::string error;
        // specFromJson has already refused anything but an object, on which value() would throw.
        // With "dataPart" set, the generated sections take the place of the description's "data".
        const bool written = j.value("dataPart", false)
                                 ? obrix::writeFileAtomically(
                                       output, obrix::mkimage::imageWithDataPart(j, layout), &error)
                                 : obrix::writeImageFile(output, layout, &error);
        if (!written) {
            std::fprintf(stderr, "obrix-mkimage: %s: %s\n", output.string().c_str(), error.c_str());
            return 1;
        }
    } catch (const std::exception& e) {
        // Takes in JSON syntax and type errors as well as the runtime errors of the builders,
        // since all of them derive from std::exception.
        std::fprintf(stderr, "obrix-mkimage: %s\n", e.what());
        return 1;
    }
    return 0;
}
