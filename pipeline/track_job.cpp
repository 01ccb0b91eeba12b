#include "track_job.h"

#include <utility>

void TrackJob::set(int32_t requestIndex_, int32_t trackIndex_, std::string basePath_,
                   bool fullTrack_, int32_t sampleSecs_, int32_t fadeSecs_, int32_t bitrate_,
                   int32_t maxRate_, bool variableRate_, bool keepWav_, int32_t readOffset_,
                   bool secureRead_) {
    requestIndex = requestIndex_;
    trackIndex = trackIndex_;
    basePath = std::move(basePath_);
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

void RipRequest::set(int32_t requestIndex_, std::string basePath_, bool fullTrack_,
                     int32_t sampleSecs_, int32_t fadeSecs_, int32_t bitrate_, int32_t maxRate_,
                     bool variableRate_, bool keepWav_, int32_t readOffset_, bool secureRead_) {
    requestIndex = requestIndex_;
    basePath = std::move(basePath_);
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

TrackJob RipRequest::jobForTrack(int32_t trackIndex) const {
    TrackJob job;
    job.set(requestIndex, trackIndex, basePath + std::to_string(trackIndex + 1), fullTrack,
            sampleSecs, fadeSecs, bitrate, maxRate, variableRate, keepWav, readOffset, secureRead);
    job.preview = preview;
    job.reelBasePath = reelBasePath(basePath);
    return job;
}
