/*
 * Turns the program's arguments into a CommandLine: an action (help, version, batch or refusal),
 * the devices, and SettingsOverrides whose fields stay empty unless their option was given. Parser
 * walks argv once, splits "--x=value" apart, and offers each argument to a chain of take matchers.
 * A matcher answers true for its own option even when it refused the value, and refuse leaves the
 * error in line_, which ends the walk. After the walk, options other than --device need --batch,
 * and --release switches lookups on. applyTo lays the overrides over loaded Settings, while
 * applyRunOptionsTo sets RipSettings fields directly.
 */
#include "command_line.h"

#include <algorithm>
#include <string_view>

#include "app/coordination/rip_settings.h"
#include "app/resources/program_identity.h"
#include "lookup/musicbrainz_answer.h"
#include "lookup/service_urls.h"
#include "pipeline/track_names.h"
#include "previews/preview_settings.h"
#include "rip/cd_drive.h"
#include "settings.h"

using namespace tonvale::coordination;
using namespace tonvale::previews;
using namespace tonvale::pipeline;

namespace {

// A disc has at most 99 tracks; nice values end at 19.
constexpr int kMostJobs = 99;
// Both bounds are the upper ends of takeCount ranges below, for --jobs and --nice; the lower end
// of each is 0.
constexpr int kNicest = 19;

// A number field: 1 to 9 digits, as the window's fields hold them.
bool isFieldNumber(std::string_view text) {
    // Only ASCII digits pass, so "+5", "-3", "12.5" and " 7" fail while "007" passes. If
    // kNumberChars is 9, the largest accepted text, 999999999, stays below INT_MAX, so the
    // std::stoi calls on accepted texts never throw.
    return !text.empty() && text.size() <= static_cast<size_t>(Settings::kNumberChars) &&
           std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Holds one parse's state: argc_ and argv_ as given, i_ as the index of the argument being read
// (which value() also advances when it takes the next argument), and line_ as the result built up.
class Parser {
  public:
    Parser(int argc, const char* const* argv) : argc_(argc), argv_(argv) {}

    // Reads arguments left to right and returns line_ as soon as it becomes help, version or a
    // refusal; a later setting of the same field wins, so "--vbr --cbr" ends with variableRate
    // false.
    CommandLine parse() {
        // Remembers the first option that only batch mode takes, for the message when --batch
        // never comes; --batch, --device, --help and --version never set it.
        bool batchOptionSeen = false;
        std::string firstBatchOption;
        // Starts at 1 to skip the program's own name; value() may move i_ on by one inside the
        // body.
        for (i_ = 1; i_ < argc_; ++i_) {
            std::string_view arg = argv_[i_];
            std::optional<std::string_view> inlineValue;
            // Only arguments beginning with "--" are split, at the first "=": "--dir=a=b" gives
            // arg "--dir" and value "a=b", and "--dir=" gives an empty value that value() refuses;
            // "-h=x" stays whole and is unknown.
            if (const size_t equals = arg.find('='); arg.starts_with("--") && equals != arg.npos) {
                inlineValue = arg.substr(equals + 1);
                arg = arg.substr(0, equals);
            }
            // Help and version end the walk at once, so arguments after them are not checked,
            // while a refusal met before them has already returned.
            if (arg == "--help" || arg == "-h") {
                line_.action = CommandLine::Action::ShowHelp;
                return line_;
            }
            if (arg == "--version") {
                line_.action = CommandLine::Action::ShowVersion;
                return line_;
            }
            // --batch may come anywhere, before or after the options it enables, since the check
            // that they need it waits until the walk is over.
            if (arg == "--batch") {
                line_.action = CommandLine::Action::RunBatch;
                continue;
            }
            // Taken in window and batch mode alike, so it skips the batch check below; each
            // occurrence is appended, keeping the order given.
            if (arg == "--device") {
                const auto path = value(arg, inlineValue, "a drive or disc image path");
                if (!path) {
                    return line_;
                }
                line_.devices.push_back(*path);
                continue;
            }
            SettingsOverrides& o = line_.overrides;
            // The chain stops at the first matcher whose option equals arg, so each option name
            // must appear only once in it. --sample sets fullTrack false, so "--full --sample 30"
            // ends with samples and "--sample 30 --full" with whole tracks.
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
                takeFlag(arg, inlineValue, "--secure", o.secureRead, true) ||
                takeFlag(arg, inlineValue, "--no-secure", o.secureRead, false) ||
                takeFlag(arg, inlineValue, "--hidden-track", o.hiddenTrack, true) ||
                takeFlag(arg, inlineValue, "--no-hidden-track", o.hiddenTrack, false) ||
                takeFlag(arg, inlineValue, "--verify", o.verify, true) ||
                takeFlag(arg, inlineValue, "--no-verify", o.verify, false) ||
                takeCount(arg, inlineValue, "--max-retries", 0, tonvale::rip::kMostMaxRetries, "",
                          o.maxRetries) ||
                takeFlag(arg, inlineValue, "--log", o.writeLog, true) ||
                takeFlag(arg, inlineValue, "--no-log", o.writeLog, false) ||
                takeFlag(arg, inlineValue, "--tags", o.writeTags, true) ||
                takeFlag(arg, inlineValue, "--no-tags", o.writeTags, false) ||
                takeFlag(arg, inlineValue, "--playlist", o.writePlaylist, true) ||
                takeFlag(arg, inlineValue, "--no-playlist", o.writePlaylist, false) ||
                takeNameTemplate(arg, inlineValue) ||
                takeFlag(arg, inlineValue, "--overwrite", o.overwrite, true) ||
                takeFlag(arg, inlineValue, "--no-overwrite", o.overwrite, false) ||
                takePreview(arg, inlineValue) ||
                takeFlag(arg, inlineValue, "--reel", o.sampleReel, true) ||
                takeFlag(arg, inlineValue, "--no-reel", o.sampleReel, false) ||
                takeText(arg, inlineValue, "--accuraterip", line_.accurateRipFile, false) ||
                takeFlag(arg, inlineValue, "--find-offset", line_.findOffset, true) ||
                takeCount(arg, inlineValue, "--jobs", 0, kMostJobs, "(0: one per core)",
                          o.encodeJobs) ||
                takeCount(arg, inlineValue, "--nice", 0, kNicest, "", line_.workerNice) ||
                takeFlag(arg, inlineValue, "--lookup", o.lookup, true) ||
                takeFlag(arg, inlineValue, "--no-lookup", o.lookup, false) ||
                takeRelease(arg, inlineValue) ||
                takeFlag(arg, inlineValue, "--cover", o.cover, true) ||
                takeFlag(arg, inlineValue, "--no-cover", o.cover, false) ||
                takeServer(arg, inlineValue, "--musicbrainz-server", o.musicBrainzServer) ||
                takeServer(arg, inlineValue, "--gnudb-server", o.gnudbServer) ||
                takeServer(arg, inlineValue, "--coverart-server", o.coverArtServer) ||
                takeServer(arg, inlineValue, "--accuraterip-server", o.accurateRipServer);
            // A matcher that refused has already written its own message and returned true;
            // returning here keeps that message from being replaced by "unknown argument".
            if (line_.action == CommandLine::Action::Refuse) {
                return line_;
            }
            // The message quotes the argument as typed, "=value" included, such as "unknown
            // argument: --colour=red".
            if (!known) {
                return refuse("unknown argument: " + std::string(argv_[i_]));
            }
            // The name is kept without any inline value, so "--dir=out" is reported as "--dir".
            if (!batchOptionSeen) {
                batchOptionSeen = true;
                firstBatchOption = std::string(arg);
            }
        }
        // Example: "tonvale --dir out" refuses with "--dir works with --batch only", while
        // "tonvale --dir out --batch" runs.
        if (batchOptionSeen && line_.action != CommandLine::Action::RunBatch) {
            return refuse(firstBatchOption + " works with --batch only");
        }
        // The release is found by asking MusicBrainz: naming one asks, even
        // where the settings file turns lookups off, but not against
        // --no-lookup on the same command line.
        if (SettingsOverrides& o = line_.overrides; o.release) {
            // Compares the optional itself: true only when --no-lookup set it to false, not when
            // lookup was never given, so the settings file's choice is overridden but the command
            // line's is not.
            if (o.lookup == false) {
                return refuse("--release needs lookups, which --no-lookup turns off");
            }
            o.lookup = true;
        }
        return line_;
    }

  private:
    // Sets the action and error and returns a copy of line_; the matchers ignore that copy and
    // rely on the action now being Refuse. Each call replaces the error, but the walk stops after
    // the argument that first refused.
    CommandLine refuse(std::string why) {
        line_.action = CommandLine::Action::Refuse;
        line_.error = std::move(why);
        return line_;
    }

    // The option's value: "--x=value" or the next argument.
    std::optional<std::string> value(std::string_view option,
                                     std::optional<std::string_view> inlineValue,
                                     const char* what) {
        // An inline value is taken whole and never consumes the next argument; only an empty one,
        // as in "--prefix=", is refused.
        if (inlineValue) {
            if (inlineValue->empty()) {
                refuse(std::string(option) + " needs " + what);
                return std::nullopt;
            }
            return std::string(*inlineValue);
        }
        // A missing or empty next argument is refused. Any other is taken as it is, even one that
        // begins with a dash, which is how "--offset -30" reaches takeOffset.
        if (i_ + 1 >= argc_ || std::string_view(argv_[i_ + 1]).empty()) {
            refuse(std::string(option) + " needs " + what);
            return std::nullopt;
        }
        // Pre-increment moves i_ onto the value, so the loop's own ++i_ steps past it.
        return std::string(argv_[++i_]);
    }

    // Returns false only when arg is another option. With `number`, the text must pass
    // isFieldNumber but is still stored as text, so "--bitrate 128k" is refused. On any refusal
    // `into` keeps its earlier value.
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
        // One leading sign is allowed: "-30" and "+30" give digits "30"; "--30" leaves "-30",
        // which isFieldNumber refuses.
        const bool negative = digits.starts_with('-');
        if (negative || digits.starts_with('+')) {
            digits.remove_prefix(1);
        }
        if (!isFieldNumber(digits)) {
            refuse("--offset needs a number of samples of 1 to 9 digits, signed or not, not \"" +
                   *text + "\"");
            return true;
        }
        // The digits passed isFieldNumber, so stoi sees only digits; "-0" yields 0.
        const int magnitude = std::stoi(std::string(digits));
        line_.overrides.readOffset = negative ? -magnitude : magnitude;
        return true;
    }

    // A file-name template, checked for its fields here so that a typing
    // error is told before anything is ripped.
    bool takeNameTemplate(std::string_view arg, std::optional<std::string_view> inlineValue) {
        // takeText has already refused a missing value or a value taken by another option, so this
        // only adds the template check on top.
        if (!takeText(arg, inlineValue, "--name", line_.overrides.nameTemplate, false)) {
            return false;
        }
        // Checked only when a template is held; after a refused value it still holds the one from
        // an earlier --name, if any, which passed then.
        if (line_.overrides.nameTemplate) {
            // nameTemplateProblem answers with an empty string when the template is usable, else
            // with the problem, told after "--name: ".
            if (const std::string problem = nameTemplateProblem(*line_.overrides.nameTemplate);
                !problem.empty()) {
                refuse("--name: " + problem);
            }
        }
        return true;
    }

    // --sample-start S ("auto" or seconds), --fade-in F, --loudness LUFS ("off").
    bool takePreview(std::string_view arg, std::optional<std::string_view> inlineValue) {
        SettingsOverrides& o = line_.overrides;
        // Each branch returns true once arg matched, whether or not its value was accepted, so the
        // chain stops here either way.
        if (arg == "--sample-start") {
            const auto text = value(arg, inlineValue, "a number of seconds or auto");
            // When value() refused, text is empty and neither branch acts, leaving its message in
            // place. The text is checked by parseSampleStart but kept as written for applyTo.
            if (text && !parseSampleStart(*text)) {
                const std::string why =
                    "--sample-start needs \"auto\" or a number of seconds of 1 to 9 digits";
                refuse(why + ", not \"" + *text + "\"");
            } else if (text) {
                o.sampleStart = *text;
            }
            return true;
        }
        if (arg == "--fade-in") {
            // A local optional, so fadeIn is set only from a value takeText accepted as digits; a
            // refused value leaves any earlier fadeIn alone.
            std::optional<std::string> seconds;
            if (takeText(arg, inlineValue, "--fade-in", seconds, true) && seconds) {
                // takeText let only field digits through, so stoi gets a plain number of at most
                // nine digits.
                o.fadeIn = std::stoi(*seconds);
            }
            return true;
        }
        if (arg == "--loudness") {
            const auto text = value(arg, inlineValue, "a loudness in LUFS or off");
            // "off" is accepted through isLoudnessOff before parseLoudness sees it, and is kept as
            // written; applyTo later turns it into an empty SampleLoudness.
            if (text && !isLoudnessOff(*text) && !parseLoudness(*text)) {
                const std::string why =
                    "--loudness needs a loudness in LUFS from -70 to 0 (such as -16) or off";
                refuse(why + ", not \"" + *text + "\"");
            } else if (text) {
                o.sampleLoudness = *text;
            }
            return true;
        }
        return false;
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
        // Built for the message; with "--nice 20" it reads "--nice needs a number from 0 to 19,
        // not "20"".
        const std::string range = std::to_string(least) + " to " + std::to_string(most);
        // isFieldNumber comes first so std::stoi only ever sees digits; the number is then
        // compared with the bounds, so "--jobs 100" is refused though it is a valid field.
        if (!isFieldNumber(*text) || std::stoi(*text) < least || std::stoi(*text) > most) {
            // `note` is added after a space only when it is not empty, giving "from 0 to 99 (0:
            // one per core)" for --jobs.
            refuse(std::string(option) + " needs a number from " + range +
                   (*note != '\0' ? std::string(" ") + note : "") + ", not \"" + *text + "\"");
            return true;
        }
        into = std::stoi(*text);
        return true;
    }

    // A MusicBrainz release ID, as its web pages show it.
    bool takeRelease(std::string_view arg, std::optional<std::string_view> inlineValue) {
        if (arg != "--release") {
            return false;
        }
        const auto text = value(arg, inlineValue, "a release MBID");
        // isMbid decides what passes; the ID is kept as typed, and its presence later makes parse
        // switch lookups on.
        if (text && !tonvale::lookup::isMbid(*text)) {
            refuse(
                "--release needs a MusicBrainz release ID (36 characters such as "
                "\"0a1b2c3d-4e5f-4a6b-8c7d-9e0f1a2b3c4d\"), not \"" +
                *text + "\"");
        } else if (text) {
            line_.overrides.release = *text;
        }
        return true;
    }

    // The address of a service the lookups ask instead of its public one.
    bool takeServer(std::string_view arg, std::optional<std::string_view> inlineValue,
                    std::string_view option, std::optional<std::string>& into) {
        if (arg != option) {
            return false;
        }
        const auto text = value(arg, inlineValue, "a server address");
        // isServerUrl decides what passes; the address is stored as typed for applyTo to copy into
        // the matching server setting.
        if (text && !tonvale::lookup::isServerUrl(*text)) {
            refuse(std::string(option) +
                   " needs an http:// or https:// address of a server (such as "
                   "\"http://127.0.0.1:8080\"), not \"" +
                   *text + "\"");
        } else if (text) {
            into = *text;
        }
        return true;
    }

    // A sample length also asks for samples, whatever the settings file says.
    bool takeSample(std::string_view arg, std::optional<std::string_view> inlineValue) {
        SettingsOverrides& o = line_.overrides;
        // takeText checks the digits first; only then does a sample length force fullTrack to
        // false.
        if (!takeText(arg, inlineValue, "--sample", o.sample, true)) {
            return false;
        }
        // o.sample is set by an accepted value or an earlier --sample; either way samples are
        // asked for, and a later --full can still turn whole tracks back on.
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
        // Flags take nothing inline: "--full=yes" is refused with "--full takes no value". A
        // following argument is never consumed, so it is read as the next option.
        if (inlineValue) {
            refuse(std::string(option) + " takes no value");
            return true;
        }
        // Negative options such as --no-log write false into the same field as their positive
        // twin, so the last of the pair on the line wins.
        into = value;
        return true;
    }

    int argc_;
    const char* const* argv_;
    // Set again to 1 by parse before its loop; this initialiser only matters before parse runs.
    int i_ = 1;
    // Starts default-constructed; parse changes only what the arguments name.
    CommandLine line_;
};

}  // namespace

// Only overrides that were given change `settings`: text options replace their field, the others
// use value_or so an unset option leaves the loaded value. Name template, overwrite and release
// are not applied here but in applyRunOptionsTo; readOffset goes to both.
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
    // Because --sample already set fullTrack to false while parsing, "--sample 20" alone turns
    // samples on here even where the settings file had FullTrack.
    settings.FullTrack = fullTrack.value_or(settings.FullTrack);
    settings.VariableRate = variableRate.value_or(settings.VariableRate);
    settings.KeepWAV = keepWav.value_or(settings.KeepWAV);
    settings.SecureRead = secureRead.value_or(settings.SecureRead);
    settings.Verify = verify.value_or(settings.Verify);
    settings.MaxRetries = maxRetries.value_or(settings.MaxRetries);
    settings.ReadOffset = readOffset.value_or(settings.ReadOffset);
    settings.WriteLog = writeLog.value_or(settings.WriteLog);
    settings.SampleStart = sampleStart.value_or(settings.SampleStart);
    settings.FadeIn = fadeIn.value_or(settings.FadeIn);
    // Any text isLoudnessOff accepts becomes an empty SampleLoudness; any other text is copied as
    // the user wrote it.
    if (sampleLoudness) {
        settings.SampleLoudness = isLoudnessOff(*sampleLoudness) ? "" : *sampleLoudness;
    }
    settings.SampleReel = sampleReel.value_or(settings.SampleReel);
    settings.WriteTags = writeTags.value_or(settings.WriteTags);
    settings.WritePlaylist = writePlaylist.value_or(settings.WritePlaylist);
    settings.HiddenTrack = hiddenTrack.value_or(settings.HiddenTrack);
    // "--jobs 0" is copied as 0, which the usage text describes as one encoder per core.
    if (encodeJobs) {
        settings.EncodeJobs = *encodeJobs;
    }
    settings.Lookup = lookup.value_or(settings.Lookup);
    settings.Cover = cover.value_or(settings.Cover);
    settings.MusicBrainzServer = musicBrainzServer.value_or(settings.MusicBrainzServer);
    settings.GnudbServer = gnudbServer.value_or(settings.GnudbServer);
    settings.CoverArtServer = coverArtServer.value_or(settings.CoverArtServer);
    settings.AccurateRipServer = accurateRipServer.value_or(settings.AccurateRipServer);
}

// Unlike applyTo, an option not given does not keep an earlier value: nameTemplate and release
// become empty and replaceFiles false, so these hold for one run only.
void SettingsOverrides::applyRunOptionsTo(RipSettings& rip) const {
    rip.nameTemplate = nameTemplate.value_or("");
    rip.replaceFiles = overwrite.value_or(false);
    rip.release = release.value_or("");
    // Only a given offset marks its source as Given; without one, readOffset and its source stay
    // as the RipSettings had them.
    if (readOffset) {
        rip.readOffset = *readOffset;
        rip.readOffsetSource = tonvale::pipeline::ReadOffsetSource::Given;
    }
}

// A fresh Parser per call, so no state carries from one parse to the next.
CommandLine CommandLine::parse(int argc, const char* const* argv) {
    return Parser(argc, argv).parse();
}

// These lines also open usage(); each bracketed group matches an option the Parser takes.
std::string CommandLine::synopsis() {
    return "Usage: tonvale [--device PATH]...\n"
           "       tonvale --batch [--device PATH]... [--dir DIR] [--prefix TEXT]\n"
           "               [--sample N] [--fade N] [--full] [--bitrate N] [--max N]\n"
           "               [--vbr | --cbr] [--keep-wav | --no-keep-wav] [--offset N]\n"
           "               [--secure | --no-secure] [--max-retries N]\n"
           "               [--hidden-track | --no-hidden-track] [--verify | --no-verify]\n"
           "               [--log | --no-log] [--tags | --no-tags]\n"
           "               [--playlist | --no-playlist] [--name TEMPLATE]\n"
           "               [--overwrite | --no-overwrite] [--accuraterip FILE]\n"
           "               [--find-offset]\n"
           "               [--sample-start S] [--fade-in N] [--loudness LUFS]\n"
           "               [--reel | --no-reel] [--jobs N] [--nice N]\n"
           "               [--lookup | --no-lookup] [--release MBID] [--cover | --no-cover]\n"
           "               [--musicbrainz-server URL] [--gnudb-server URL]\n"
           "               [--coverart-server URL] [--accuraterip-server URL]\n"
           "       tonvale --help | --version\n";
}

// The exit codes listed here must agree with BatchMode's ExitCode values (0, 1, 2, 3, 130) and the
// window's (0, 1, 2, 5).
std::string CommandLine::usage() {
    // One line per option, in the groups of the manual page (tonvale(1)); the
    // packaging test checks that both and the shell completion list the same
    // options.
    return synopsis() +
           "Rips the tracks of an audio CD to WAV and encodes them to MP3.\n"
           "\n"
           "Window and batch mode:\n"
           "  --device PATH    drive or image (.cue, .toc, .nrg) to list first; repeatable\n"
           "  -h, --help       show this text and exit\n"
           "  --version        show the version and exit\n"
           "Batch mode:\n"
           "  --batch          rip and encode one disc without a window\n"
           "Batch output:\n"
           "  --dir DIR        output folder, made when missing\n"
           "  --prefix TEXT    file-name prefix: track n becomes TEXTn.mp3 (no \"/\")\n"
           "  --keep-wav       keep each track's WAV file\n"
           "  --no-keep-wav    delete each WAV file once it is encoded\n"
           "  --log            write the rip log PREFIX.log beside the files (the default)\n"
           "  --no-log         write no rip log\n"
           "  --tags           tag every MP3 (ID3v2.4) from the disc's text (the default)\n"
           "  --no-tags        write the MP3 files without tags\n"
           "  --playlist       write the playlist PREFIX.m3u8 of the encoded files (the default)\n"
           "  --no-playlist    write no playlist\n"
           "  --name TEMPLATE  name files from {n} {nn} {title} {artist} {album} {prefix}\n"
           "  --overwrite      replace files of the same names (MP3, WAV, log, playlist, reel)\n"
           "  --no-overwrite   refuse the run when such files are there (the default)\n"
           "Batch encoding:\n"
           "  --bitrate N      MP3 bitrate in kbit/s (the lowest one with --vbr)\n"
           "  --max N          highest bitrate for --vbr\n"
           "  --vbr            variable-rate encoding\n"
           "  --cbr            constant-rate encoding\n"
           "Batch reading:\n"
           "  --full           rip whole tracks\n"
           "  --sample N       rip samples: the first N seconds of each track\n"
           "  --fade N         seconds of linear fade-out at the end of each sample\n"
           "  --offset N       read offset correction in samples, may be negative\n"
           "  --secure         read through paranoia: overlapped reads checked and read again\n"
           "  --no-secure      read each chunk plainly, up to three attempts (the default)\n"
           "  --max-retries N  with --secure, read a frame that fails N times more, then give\n"
           "                   it up as unreadable (0 to 1000; default 8); with --verify,\n"
           "                   frames whose reads differ are read again as often\n"
           "  --hidden-track   rip audio before track 1 (not silence) as track 0\n"
           "  --no-hidden-track  leave the audio before track 1 (the default)\n"
           "  --verify         read every track twice and compare; differing frames re-read\n"
           "  --no-verify      read every track once (the default)\n"
           "  --accuraterip FILE  judge every track by this AccurateRip response file\n"
           "  --find-offset    rip nothing: find the drive's read offset with the disc's\n"
           "                   --accuraterip response and keep it for the drive's model\n"
           "Batch previews:\n"
           "  --sample-start S  samples start S seconds in, or auto: at the loudest 3 s\n"
           "  --fade-in N      seconds of linear fade-in at the start of each sample\n"
           "  --loudness LUFS  samples to LUFS (-16), ReplayGain for whole tracks; or off\n"
           "  --reel           also PREFIX-reel.mp3: the samples, 1 s cross-fades, chapters\n"
           "  --no-reel        make no sampler reel (the default)\n"
           "Batch workers:\n"
           "  --jobs N         encode N tracks at once; 0 (the default): one per core\n"
           "  --nice N         run ripping and encoding N steps nicer (0 to 19; default 0)\n"
           "Batch lookups (the disc's IDs and table of contents are sent to the servers):\n"
           "  --lookup         ask MusicBrainz, gnudb, the Cover Art Archive and AccurateRip\n"
           "                   what the disc is (the default)\n"
           "  --no-lookup      ask the network nothing; for offline use and tests\n"
           "  --release MBID   take this MusicBrainz release's text (asks the network)\n"
           "  --cover          embed the release's front cover in the tags (the default)\n"
           "  --no-cover       fetch no cover\n"
           "  --musicbrainz-server URL  ask this MusicBrainz server (https://musicbrainz.org)\n"
           "  --gnudb-server URL        ask this CDDB server (https://gnudb.gnudb.org)\n"
           "  --coverart-server URL     ask this cover server (https://coverartarchive.org)\n"
           "  --accuraterip-server URL  ask this AccurateRip server (http://www.accuraterip.com)\n"
           "\n"
           "Settings come from Tonvale.ini in the current directory; the window saves\n"
           "them at exit, the batch options apply to one run and are never saved;\n"
           "--find-offset keeps the offset it finds for the drive's model there.\n"
           "Exit codes of the window: 0 normal end, 1 another copy is running,\n"
           "2 bad command line or no usable display, 5 the window could not be created.\n"
           "Exit codes of --batch: 0 every audio track ripped whole and encoded,\n"
           "1 some track failed, had unreadable stretches or reads that differ (each\n"
           "is listed), or the sampler reel asked for could not be made,\n"
           "2 bad command line, prefix, encoder settings or --dir, another run\n"
           "writing into --dir, or files in the way (without --overwrite),\n"
           "3 no drive or no disc, 130 interrupted.\n"
           "See tonvale(1) for the settings file's keys and the name templates.\n";
}

// Title and build text, as the about panel shows them, on one line ending in a newline.
std::string CommandLine::version() {
    return std::string(program::kTitle) + " " + program::kBuildText + "\n";
}
