// make_disc_image OUT.cue SECONDS[,SECONDS...] [--first-track N] [--pregap SECS]
//                 [--data-track] [--seed N]
// make_disc_image OUT.nrg SECONDS[,SECONDS...] --nrg [...]: the same disc as
//                 one Nero image instead of OUT.cue and OUT.bin
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>

#include "disc_image.h"

namespace {

// Exit status 2 marks a malformed command line, kept apart from the status 1 that main returns
// when writing fails.
int usage() {
    std::fprintf(stderr,
                 "usage: make_disc_image OUT.cue SECONDS[,SECONDS...] [--first-track N] "
                 "[--pregap SECS] [--data-track] [--seed N]\n"
                 "       make_disc_image OUT.nrg SECONDS[,SECONDS...] --nrg [options]\n");
    return 2;
}

// Accepts only text that strtod consumes entirely, so "1.5x" and "" fail while "2.5" passes;
// strtod itself skips leading blanks.
bool parseNumber(const std::string& text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    return !text.empty() && end != nullptr && *end == '\0';
}

// Splits on commas, so an empty item such as the middle of "3,,4" fails, but a trailing comma just
// ends the list. Values are appended to what the vector already holds.
bool parseSeconds(const std::string& list, std::vector<double>* seconds) {
    std::stringstream stream(list);
    std::string item;
    while (std::getline(stream, item, ',')) {
        double value = 0;
        if (!parseNumber(item, &value)) {
            return false;
        }
        seconds->push_back(value);
    }
    return !seconds->empty();
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        return usage();
    }
    DiscImagePlan disc;
    bool nrg = false;
    // The track lengths must come second, right after the output path.
    if (!parseSeconds(argv[2], &disc.trackSeconds)) {
        return usage();
    }
    for (int i = 3; i < argc; ++i) {
        const std::string option = argv[i];
        double value = 0;
        if (option == "--data-track") {
            disc.dataTrackLast = true;
        } else if (option == "--nrg") {
            nrg = true;
        } else if (i + 1 < argc && parseNumber(argv[i + 1], &value) &&
                   (option == "--first-track" || option == "--pregap" || option == "--seed")) {
            ++i;
            if (option == "--first-track") {
                // Fractional values truncate toward zero, so "--first-track 2.9" gives 2.
                disc.firstTrackNumber = static_cast<int>(value);
            } else if (option == "--pregap") {
                disc.pregapSeconds = value;
            } else {
                disc.seed = static_cast<uint32_t>(value);
            }
        } else {
            return usage();
        }
    }
    std::string error;
    // Only --nrg chooses the writer, and the path must still end in the suffix that writer
    // expects.
    const bool written =
        nrg ? writeNrgImage(argv[1], disc, &error) : writeDiscImage(argv[1], disc, &error);
    if (!written) {
        std::fprintf(stderr, "make_disc_image: %s\n", error.c_str());
        return 1;
    }
    return 0;
}
