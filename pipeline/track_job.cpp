#include "track_job.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "platform/tags/image_kind.h"
#include "track_names.h"
#include "track_tags.h"

namespace tonvale::pipeline {

void TrackOptions::set(bool fullTrack_, int32_t sampleSecs_, int32_t fadeSecs_, int32_t bitrate_,
                       int32_t maxRate_, bool variableRate_, bool keepWav_, int32_t readOffset_,
                       bool secureRead_) {
    fullTrack = fullTrack_;
    sampleSecs = sampleSecs_;
    fadeSecs = fadeSecs_;
    bitrate = bitrate_;
    maxRate = maxRate_;
    variableRate = variableRate_;
    keepWav = keepWav_;
    readOffset = readOffset_;
    secureRead = secureRead_;
}

void TrackJob::set(int32_t requestIndex_, int32_t trackIndex_, std::string basePath_,
                   bool fullTrack_, int32_t sampleSecs_, int32_t fadeSecs_, int32_t bitrate_,
                   int32_t maxRate_, bool variableRate_, bool keepWav_, int32_t readOffset_,
                   bool secureRead_) {
    requestIndex = requestIndex_;
    trackIndex = trackIndex_;
    basePath = std::move(basePath_);
    TrackOptions::set(fullTrack_, sampleSecs_, fadeSecs_, bitrate_, maxRate_, variableRate_,
                      keepWav_, readOffset_, secureRead_);
}

void RipRequest::set(int32_t requestIndex_, std::string basePath_, bool fullTrack_,
                     int32_t sampleSecs_, int32_t fadeSecs_, int32_t bitrate_, int32_t maxRate_,
                     bool variableRate_, bool keepWav_, int32_t readOffset_, bool secureRead_) {
    requestIndex = requestIndex_;
    basePath = std::move(basePath_);
    TrackOptions::set(fullTrack_, sampleSecs_, fadeSecs_, bitrate_, maxRate_, variableRate_,
                      keepWav_, readOffset_, secureRead_);
}

const char* describeReadOffsetSource(ReadOffsetSource source) {
    switch (source) {
        case ReadOffsetSource::Given:
            return "given with --offset";
        case ReadOffsetSource::SettingsKey:
            return "the ReadOffset key";
        case ReadOffsetSource::DriveModel:
            return "found earlier for this drive model";
        case ReadOffsetSource::None:
            break;
    }
    return "none";
}

void RipRequest::takeDriveOffset(const DriveIdentity& drive) {
    const std::string key = drive.modelKey();
    if (readOffsetSource == ReadOffsetSource::Given || key.empty()) {
        return;
    }
    // Settings files take keys in any letter case.
    const auto sameKey = [&key](const auto& entry) {
        return std::equal(key.begin(), key.end(), entry.first.begin(), entry.first.end(),
                          [](char a, char b) {
                              return std::tolower(static_cast<unsigned char>(a)) ==
                                     std::tolower(static_cast<unsigned char>(b));
                          });
    };
    const auto found = std::find_if(driveOffsets.begin(), driveOffsets.end(), sameKey);
    if (found != driveOffsets.end()) {
        readOffset = found->second;
        readOffsetSource = ReadOffsetSource::DriveModel;
    }
}

TrackJob RipRequest::jobForTrack(int32_t trackIndex) const {
    std::vector<TrackJob> jobs = jobsForTracks(std::max(trackIndex + 1, 1));
    return std::move(jobs[static_cast<size_t>(std::max(trackIndex, 0))]);
}

std::vector<std::string> RipRequest::templateNames(int32_t trackCount) const {
    if (nameTemplate.empty()) {
        return {};
    }
    // Every track of the disc takes part, so that names stay distinct
    // whichever track is asked for.
    const size_t count = std::max(static_cast<size_t>(std::max(trackCount, 0)),
                                  std::max(disc.toc.tracks.size(), disc.text.tracks.size()));
    std::vector<TrackNameFields> fields;
    for (size_t i = 0; i < count; ++i) {
        fields.push_back(nameFieldsOf(disc.text, i));
    }
    return trackFileNames(nameTemplate, prefix, fields);
}

std::string RipRequest::reelBasePathBeside(const std::vector<std::string>& names) const {
    if (names.empty()) {
        // The names of old are the prefix and a number, never "-reel".
        return reelBasePath(basePath);
    }
    // A template may name a track as the reel is named ("{prefix}-{title}"
    // with a track called "reel"). The track keeps its name and the reel
    // moves to "PREFIX-reel (2)": the user asked for the tracks' names, they
    // stay the same with or without a reel, and the run's playlist and log
    // name the track as the template does; the reel's name is only the
    // default, and the run says where the reel went.
    const std::string reel = reelBasePath(prefix);
    return outputDir + "/" + nameBesideTracks(reel, names);
}

std::string RipRequest::coverPath() const {
    if (!disc.lookup.cover) {
        return "";
    }
    // Named by what the bytes are: a server may send a PNG for a JPEG.
    const std::string extension =
        tonvale::tags::fileExtensionOf(tonvale::tags::imageKindOf(disc.lookup.cover->data));
    if (extension.empty()) {
        return "";
    }
    // The output folder, as the log's and the playlist's names have it.
    const size_t slash = basePath.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : basePath.substr(0, slash + 1);
    return folder + "cover." + extension;
}

std::vector<std::string> RipRequest::runFilesBesideTracks() const {
    std::vector<std::string> paths;
    if (writeLog) {
        paths.push_back(logPath());
    }
    if (writePlaylist) {
        paths.push_back(playlistPath());
    }
    if (std::string cover = coverPath(); !cover.empty()) {
        paths.push_back(std::move(cover));
    }
    return paths;
}

std::string RipRequest::sampleReelBasePath() const {
    // The jobs have it, moved aside from a hidden track's name as well.
    if (!jobs.empty()) {
        return jobs.front().reelBasePath;
    }
    return reelBasePathBeside(templateNames(0));
}

std::string RipRequest::hiddenTrackName(const std::vector<std::string>& names) const {
    // The disc's text has no track 0: only the disc's own fields.
    const TrackNameFields fields = nameFieldsOf(disc.text, kNoTrackText);
    const std::string name = trackFileNames(nameTemplate, prefix, {fields}, ".mp3", 0).front();
    return nameBesideTracks(name, names);
}

std::vector<TrackJob> RipRequest::jobsForTracks(int32_t trackCount, bool withHiddenTrack) const {
    std::vector<std::string> names = templateNames(trackCount);
    std::vector<int32_t> indexes;
    std::vector<std::string> paths;
    if (withHiddenTrack) {
        indexes.push_back(tonvale::rip::kHiddenTrackIndex);
        paths.push_back(names.empty() ? basePath + "0" : outputDir + "/" + hiddenTrackName(names));
    }
    for (int32_t i = 0; i < trackCount; ++i) {
        indexes.push_back(i);
        paths.push_back(names.empty() ? basePath + std::to_string(i + 1)
                                      : outputDir + "/" + names[static_cast<size_t>(i)]);
    }
    if (withHiddenTrack && !names.empty()) {
        // The reel steps aside from track 0's name as from any other.
        names.push_back(paths.front().substr(outputDir.size() + 1));
    }
    const std::string reel = reelBasePathBeside(names);
    std::vector<TrackJob> jobs;
    for (size_t k = 0; k < indexes.size(); ++k) {
        const int32_t i = indexes[k];
        const std::string& path = paths[k];
        TrackJob job;
        job.options() = options();
        job.requestIndex = requestIndex;
        job.trackIndex = i;
        job.basePath = path;
        if (writeTags) {
            job.tags = tagsForTrack(*this, i);
        }
        job.reelBasePath = reel;
        job.text = nameFieldsOf(disc.text, i < 0 ? kNoTrackText : static_cast<size_t>(i));
        jobs.push_back(std::move(job));
    }
    return jobs;
}

}  // namespace tonvale::pipeline
