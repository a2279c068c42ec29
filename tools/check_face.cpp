// check_face: what the check makes of each SVG file, one line each: the XML reader's
// error, the refusal, or the warning and which nodes are left out. For a face's
// author, and for comparing the verdicts of texts that should read alike.

#include "platform/svglib/embedded.hpp"

#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::cerr << "usage: check_face FILE.svg...\n";
        return 2;
    }
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::cerr << "check_face: cannot read " << argv[i] << "\n";
            return 1;
        }
        std::ostringstream text;
        text << in.rdbuf();
        std::string line = platform::svglib::embedded::summary(text.str());
        for (char& c : line)
            if (c == '\n') c = '|';
        std::cout << argv[i] << ": " << line << "\n";
    }
    return 0;
}
