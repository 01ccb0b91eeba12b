// Turns a hex text fixture into the bytes it stands for, so that binary fuzz
// inputs are committed as text. Pairs of hex digits are bytes; white space
// and the rest of a line after '#' are ignored.
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s HEX_TEXT OUTPUT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1]);
    if (!in) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    std::string bytes;
    std::string digits;
    std::string line;
    for (int number = 1; std::getline(in, line); ++number) {
        for (const char c : line.substr(0, line.find('#'))) {
            if (std::isspace(static_cast<unsigned char>(c))) {
                continue;
            }
            if (!std::isxdigit(static_cast<unsigned char>(c))) {
                std::fprintf(stderr, "%s:%d: not a hex digit: %c\n", argv[1], number, c);
                return 1;
            }
            digits += c;
            if (digits.size() == 2) {
                bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
                digits.clear();
            }
        }
    }
    if (!digits.empty()) {
        std::fprintf(stderr, "%s: an odd number of hex digits\n", argv[1]);
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out.flush()) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}
