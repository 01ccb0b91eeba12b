#include "command_line.h"

#include <algorithm>
#include <string_view>

#include "program_identity.h"
#include "settings.h"

namespace {

// A disc has at most 99 tracks; nice values end at 19.
constexpr int kMostJobs = 99;
constexpr int kNicest = 19;

// A number field: 1 to 9 digits, as the window's fields hold them.
bool isFieldNumber(std::string_view text) {
    return !text.empty() && text.size() <= static_cast<size_t>(Settings::kNumberChars) &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

class Parser {
  public:
    Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    CommandLine parse() {
        bool batchOptionSeen = false;
        std::string firstBatchOption;
        for (i_ = 1; i_ < argc_; ++i_) {
            std::string_view arg = argv_[i_];
            std::optional<std::string_view> inlineValue;
            if (const size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
                inlineValue = arg.substr(equals + 1);
                arg = arg.substr(0, equals);
            }
            if (arg == "--help" || arg == "-h") {
                line_.action = CommandLine::Action::ShowHelp;
                return line_;
            }
            if (arg == "--version") {
                line_.action = CommandLine::Action::ShowVersion;
                return line_;
            }
            if (arg == "--batch") {
                line_.action = CommandLine::Action::RunBatch;
                continue;
            }
            if (arg == "--device") {
                const auto path = value(arg, inlineValue, "a drive or disc image path");
                if (!path) {
                    return line_;
                }
                line_.devices.push_back(*path);
                continue;
            }
            SettingsOverrides& o = line_.overrides;
            const bool known =
                takeText(arg, inlineValue, "--dir", o.dir, false) ||
                takeText(arg, inlineValue, "--prefix", o.prefix, false) ||
                takeSample(arg, inlineValue) ||
                takeText(arg, inlineValue, "--fade", o.fade, true) ||
                takeText(arg, inlineValue, "--bitrate", o.bitrate, true) ||
                takeText(arg, inlineValue, "--max", o.maxRate, true) ||
                takeFlag(arg, inlineValue, "--full", o.fullTrack, true) ||
                takeFlag(arg, inlineValue, "--vbr", o.variableRate, true) ||
                takeFlag(arg, inlineValue, "--cbr", o.variableRate, false) ||
                takeFlag(arg, inlineValue, "--keep-wav", o.keepWav, true) ||
                takeFlag(arg, inlineValue, "--no-keep-wav", o.keepWav, false) ||
                takeOffset(arg, inlineValue) ||
                takeFlag(arg, inlineValue, "--log", o.writeLog, true) ||
                takeFlag(arg, inlineValue, "--no-log", o.writeLog, false) ||
                takeText(arg, inlineValue, "--accuraterip", line_.accurateRipFile, false) ||
                takeCount(arg, inlineValue, "--jobs", 0, kMostJobs, "(0: one per core)",
                          o.encodeJobs) ||
                takeCount(arg, inlineValue, "--nice", 0, kNicest, "", line_.workerNice);
            if (line_.action == CommandLine::Action::Refuse) {
                return line_;
            }
            if (!known) {
                return refuse("unknown argument: " + std::string(argv_[i_]));
            }
            if (!batchOptionSeen) {
                batchOptionSeen = true;
                firstBatchOption = std::string(arg);
            }
        }
        if (batchOptionSeen && line_.action != CommandLine::Action::RunBatch) {
            return refuse(firstBatchOption + " works with --batch only");
        }
        return line_;
    }

  private:
    CommandLine refuse(std::string why) {
        line_.action = CommandLine::Action::Refuse;
        line_.error = std::move(why);
        return line_;
    }

    // The option's value: "--x=value" or the next argument.
    std::optional<std::string> value(std::string_view option,
                                     std::optional<std::string_view> inlineValue,
                                     const char* what) {
        if (inlineValue) {
            if (inlineValue->empty()) {
                refuse(std::string(option) + " needs " + what);
                return std::nullopt;
            }
            return std::string(*inlineValue);
        }
        if (i_ + 1 >= argc_ || std::string_view(argv_[i_ + 1]).empty()) {
            refuse(std::string(option) + " needs " + what);
            return std::nullopt;
        }
        return std::string(argv_[++i_]);
    }

    bool takeText(std::string_view arg, std::optional<std::string_view> inlineValue,
                  std::string_view option, std::optional<std::string>& into, bool number) {
        if (arg != option) {
            return false;
        }
        const auto text = value(arg, inlineValue, number ? "a number" : "a value");
        if (!text) {
            return true;
        }
        if (number && !isFieldNumber(*text)) {
            refuse(std::string(option) + " needs a number of 1 to 9 digits, not \"" + *text + "\"");
            return true;
        }
        into = *text;
        return true;
    }

    // A read offset: an optional sign and 1 to 9 digits ("--offset -30").
    bool takeOffset(std::string_view arg, std::optional<std::string_view> inlineValue) {
        if (arg != "--offset") {
            return false;
        }
        const auto text = value(arg, inlineValue, "a number of samples");
        if (!text) {
            return true;
        }
        std::string_view digits = *text;
        const bool negative = digits.starts_with('-');
        if (negative || digits.starts_with('+')) {
            digits.remove_prefix(1);
        }
        if (!isFieldNumber(digits)) {
            refuse("--offset needs a number of samples of 1 to 9 digits, signed or not, not \"" +
                   *text + "\"");
            return true;
        }
        const int magnitude = std::stoi(std::string(digits));
        line_.overrides.readOffset = negative ? -magnitude : magnitude;
        return true;
    }

    // A whole number from `least` to `most`.
    bool takeCount(std::string_view arg, std::optional<std::string_view> inlineValue,
                   std::string_view option, int least, int most, const char* note,
                   std::optional<int>& into) {
        if (arg != option) {
            return false;
        }
        const auto text = value(arg, inlineValue, "a number");
        if (!text) {
            return true;
        }
        const std::string range = std::to_string(least) + " to " + std::to_string(most);
        if (!isFieldNumber(*text) || std::stoi(*text) < least || std::stoi(*text) > most) {
            refuse(std::string(option) + " needs a number from " + range +
                   (*note != '\0' ? std::string(" ") + note : "") + ", not \"" + *text + "\"");
            return true;
        }
        into = std::stoi(*text);
        return true;
    }

    // A sample length also asks for samples, whatever the settings file says.
    bool takeSample(std::string_view arg, std::optional<std::string_view> inlineValue) {
        SettingsOverrides& o = line_.overrides;
        if (!takeText(arg, inlineValue, "--sample", o.sample, true)) {
            return false;
        }
        if (o.sample) {
            o.fullTrack = false;
        }
        return true;
    }

    bool takeFlag(std::string_view arg, std::optional<std::string_view> inlineValue,
                  std::string_view option, std::optional<bool>& into, bool value) {
        if (arg != option) {
            return false;
        }
        if (inlineValue) {
            refuse(std::string(option) + " takes no value");
            return true;
        }
        into = value;
        return true;
    }

    int argc_;
    const char* const* argv_;
    int i_ = 1;
    CommandLine line_;
};

}  // namespace

void SettingsOverrides::applyTo(Settings& settings) const {
    if (dir) {
        settings.BeginDir = *dir;
    }
    if (prefix) {
        settings.Prefix = *prefix;
    }
    if (sample) {
        settings.Sample = *sample;
    }
    if (fade) {
        settings.Fade = *fade;
    }
    if (bitrate) {
        settings.Bitrate = *bitrate;
    }
    if (maxRate) {
        settings.Maxrate = *maxRate;
    }
    settings.FullTrack = fullTrack.value_or(settings.FullTrack);
    settings.VariableRate = variableRate.value_or(settings.VariableRate);
    settings.KeepWAV = keepWav.value_or(settings.KeepWAV);
    settings.ReadOffset = readOffset.value_or(settings.ReadOffset);
    settings.WriteLog = writeLog.value_or(settings.WriteLog);
    if (encodeJobs) {
        settings.EncodeJobs = *encodeJobs;
    }
}

CommandLine CommandLine::parse(int argc, const char* const* argv) {
    return Parser(argc, argv).parse();
}

std::string CommandLine::synopsis() {
    return "Usage: tonvale [--device PATH]...\n"
           "       tonvale --batch [--device PATH]... [--dir DIR] [--prefix TEXT]\n"
           "               [--sample N] [--fade N] [--full] [--bitrate N] [--max N]\n"
           "               [--vbr | --cbr] [--keep-wav | --no-keep-wav] [--offset N]\n"
           "               [--log | --no-log] [--accuraterip FILE] [--jobs N] [--nice N]\n"
           "       tonvale --help | --version\n";
}

std::string CommandLine::usage() {
    return synopsis() +
           "Rips the tracks of an audio CD to WAV and encodes them to MP3.\n"
           "\n"
           "  --device PATH  use this drive or disc image (.cue, .toc, .nrg) first;\n"
           "                 may be given more than once\n"
           "  --batch        rip and encode one disc without a window\n"
           "  --dir DIR      output directory\n"
           "  --prefix TEXT  file-name prefix; track n becomes TEXTn.mp3 (no \"/\")\n"
           "  --sample N     take samples of N seconds from each track\n"
           "  --fade N       seconds of fade-out at the end of each sample\n"
           "  --full         rip whole tracks\n"
           "  --bitrate N    MP3 bitrate in kbit/s (the minimum with --vbr)\n"
           "  --max N        highest bitrate for --vbr\n"
           "  --vbr, --cbr   variable-rate or constant-rate encoding\n"
           "  --keep-wav, --no-keep-wav\n"
           "                 keep the WAV files, or delete each once encoded\n"
           "  --offset N     read offset correction in samples, may be negative: the\n"
           "                 audio is taken N samples later, silence past the disc's\n"
           "                 edges (ReadOffset in Tonvale.ini)\n"
           "  --log, --no-log\n"
           "                 write the rip log PREFIX.log beside the files, or not\n"
           "                 (WriteLog in Tonvale.ini; on by default)\n"
           "  --accuraterip FILE\n"
           "                 judge every track against this AccurateRip response\n"
           "                 file (dBAR-....bin) for the disc\n"
           "  --jobs N       encode N tracks at once, 0 one per core (EncodeJobs in\n"
           "                 Tonvale.ini; without it the batch mode takes one per core,\n"
           "                 the window 1)\n"
           "  --nice N       run the ripping and encoding N steps nicer than the\n"
           "                 program (0 to 19; by default at the program's priority)\n"
           "  --help         show this text and exit\n"
           "  --version      show the version and exit\n"
           "\n"
           "Settings come from Tonvale.ini in the current directory; the window saves\n"
           "them at exit, the batch options apply to one run and are never saved.\n"
           "Exit codes of the window: 0 normal end, 1 another copy is running,\n"
           "2 bad command line or no usable display, 5 the window could not be created.\n"
           "Exit codes of --batch: 0 every audio track ripped whole and encoded,\n"
           "1 some track failed or had unreadable stretches (each is listed),\n"
           "2 bad command line, prefix, encoder settings or --dir, or another run\n"
           "writing into --dir, 3 no drive or no disc, 130 interrupted.\n";
}

std::string CommandLine::version() {
    return std::string(program::kTitle) + " " + program::kBuildText + "\n";
}
