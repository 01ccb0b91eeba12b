// File names of a disc's tracks from a template such as "{nn} {artist} -
// {title}", for the batch mode's --name. The fields:
//   {n}       the track number (its position on the disc, as the default names)
//   {nn}      the same with two digits: 01, 02, ...
//   {title}   the track's title
//   {artist}  the track's performer, else the disc's
//   {album}   the disc's title
//   {prefix}  the file-name prefix
// The rules, in order:
//  1. A track whose template names {title}, {artist} or {album} and lacks
//     any of them is named "Track {nn}" instead, whatever else the template
//     says: a disc without text gets "Track 01", "Track 02", ...
//  2. Characters that a file name cannot hold or that common file systems
//     refuse (/ \ : * ? " < > |, control characters, bytes that are not
//     UTF-8) become "_", as does a leading dot (no hidden files); trailing
//     dots and spaces are dropped. A name left empty is "Track {nn}".
//  3. A name is cut so that it fits 255 bytes with its extension, never
//     inside a UTF-8 character.
//  4. A name that an earlier track already has (letter case aside, as some
//     file systems see it) gets " (2)", " (3)", ... until it is free.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace tonvale::pipeline {

// The text a track's name may use; empty where the disc gives none.
struct TrackNameFields {
    std::string title;
    std::string artist;
    std::string album;
};

// The names a template gives by default: the prefix followed by the number.
constexpr const char* kDefaultNameTemplate = "{prefix}{n}";
// A file name's longest length in bytes on common file systems.
constexpr size_t kMaxFileNameBytes = 255;

// Why `nameTemplate` cannot name files (an unknown field, a "/"); empty when
// it can.
std::string nameTemplateProblem(const std::string& nameTemplate);

// One name per track, without extension, by the rules above; `extension`
// is the longest one the names will get (".mp3"). The tracks are numbered
// from `firstNumber` on (0 for the hidden track before track 1). The
// template must have passed nameTemplateProblem.
std::vector<std::string> trackFileNames(const std::string& nameTemplate, const std::string& prefix,
                                        const std::vector<TrackNameFields>& tracks,
                                        const std::string& extension = ".mp3", int firstNumber = 1);

// `name` for another file of the run beside the tracks (the sampler reel),
// with " (2)", " (3)", ... as rule 4 gives them when one of `trackNames` has
// it: the tracks keep the names their template gives.
std::string nameBesideTracks(const std::string& name, const std::vector<std::string>& trackNames,
                             const std::string& extension = ".mp3");

// "<base path>-reel": the sampler reel's files are this plus ".mp3" and
// ".cue" (and ".wav" while it is made).
std::string reelBasePath(const std::string& requestBasePath);

// Rule 2 applied to `name` (empty when nothing is left).
std::string safeFileName(const std::string& name);
// `text` cut to at most `maxBytes` bytes, at a character boundary.
std::string cutUtf8(const std::string& text, size_t maxBytes);

}  // namespace tonvale::pipeline
