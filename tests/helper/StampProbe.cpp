// zq-stamp-probe has | check | hold
//   has:   prints "password" or "none" for the area of its own loaded image
//   check: reads one line from stdin and prints "match" or "no match"
//   hold:  keeps running until its stdin is closed
#include "remote/PasswordArea.h"

#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    if (argc != 2)
        return 2;
    const std::string_view mode = argv[1];
    const auto area = obrix::PasswordArea::ofProgram();
    if (mode == "has") {
        std::puts(area.hasPassword() ? "password" : "none");
    } else if (mode == "check") {
        std::string line;
        std::getline(std::cin, line);
        std::puts(area.checkPassword(line) ? "match" : "no match");
    } else if (mode == "hold") {
        while (std::fgetc(stdin) != EOF) {
        }
    } else {
        return 2;
    }
    return 0;
}
