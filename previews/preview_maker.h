// The rip worker's steps that make samples previews: before a track's rip,
// where its sample starts (reading the track's first half for an "auto"
// start); after it, the sample brought to the loudness target, a whole
// track measured for ReplayGain, the sample added to the sampler reel; after
// the last track, the reel encoded and the album's ReplayGain. With the
// default settings none of it does anything. The rip worker does it through
// the TrackAftercare it is handed.
#pragma once

#include <any>
#include <optional>
#include <string>
#include <vector>

#include "common/progress.h"
#include "encode/mp3_encoder.h"
#include "pipeline/track_aftercare.h"
#include "pipeline/track_job.h"
#include "preview_report.h"
#include "replay_gain.h"
#include "rip/cd_drive.h"
#include "sampler_reel.h"

namespace tonvale::previews {

// The reel's tag, from the tag of a track of the run (`job`): the disc's
// fields as far as they are the whole disc's (its album, artist, date,
// MusicBrainz disc and release IDs, front cover), none of the track's own.
Id3Tags reelTags(const tonvale::pipeline::TrackJob& job);

// What prepareTrack leaves for finishTrack: the track's report so far, and
// for an auto start, that the sample is yet to be cut from what was read.
struct PreparedTrack {
    PreviewReport report;
    uint32_t trackFrames = 0;
    bool cutFromSpan = false;
};

class PreviewMaker : public tonvale::pipeline::TrackAftercare {
  public:
    explicit PreviewMaker(tonvale::encode::Mp3Encoder encoder = tonvale::encode::Mp3Encoder())
        : encoder_(std::move(encoder)) {}

    // As the rip worker calls them: the steps below, with each track's
    // PreviewReport and the run's RunPreviews as the notes it records.
    std::vector<std::string> filesOfTheRun(
        const std::vector<tonvale::pipeline::TrackJob>& jobs) const override;
    bool prepareTrack(tonvale::rip::CdDrive& drive, const tonvale::pipeline::TrackJob& job,
                      tonvale::rip::RipParams& params, tonvale::common::ProgressCallback goOn,
                      void* userData, std::any& prepared) override;
    std::any finishTrack(const tonvale::pipeline::TrackJob& job, tonvale::rip::RipOutcome& rip,
                         std::any prepared) override;
    // Measuring, levelling and the reel run beside the reads.
    bool finishesAside(const tonvale::pipeline::TrackJob& first) const override;
    RunStep runStep(const tonvale::pipeline::TrackJob& first) const override;
    std::any finishRun(const tonvale::pipeline::TrackJob& first, bool stopped,
                       tonvale::common::ProgressCallback progress, void* userData) override;

    // Sets the sample's start and fade-in in `params` and tells them in the
    // report. For an auto start, `params` reads instead, unfaded, the
    // stretch of the track any such sample could take (see sample_cut.h):
    // its start is chosen after the rip, off the reading thread.
    void prepare(tonvale::rip::CdDrive& drive, const tonvale::pipeline::TrackJob& job,
                 tonvale::rip::RipParams& params, PreparedTrack& prepared);
    // After the rip: an auto start chosen and its sample cut; `rip` becomes
    // Failed, its file deleted, when a sample cannot be cut or brought to
    // the loudness target.
    void finishTrack(const tonvale::pipeline::TrackJob& job, tonvale::rip::RipOutcome& rip,
                     PreparedTrack& prepared);
    // The same for a sample whose start was set before the rip.
    void finishTrack(const tonvale::pipeline::TrackJob& job, tonvale::rip::RipOutcome& rip,
                     PreviewReport& report);
    // Whether the run has a last step: a reel or album values.
    bool hasRunStep(const tonvale::pipeline::TrackJob& job) const;
    // The reel and the album's values, unless the run was `stopped`; the
    // album's only when every track of the run was ripped and measured.
    // `progress` follows the reel's encoding and may cancel it.
    RunPreviews finishPreviews(const tonvale::pipeline::TrackJob& job, bool stopped,
                               tonvale::common::ProgressCallback progress, void* userData);

  private:
    // Chooses the start in the stretch the rip read and cuts the sample
    // from it; false when it could not (`rip` then says why).
    bool chooseStartAndCut(const tonvale::pipeline::TrackJob& job, uint32_t trackFrames,
                           tonvale::rip::RipOutcome& rip, PreviewReport& report);

    // The steps after each track run on one thread (see finishesAside), in
    // disc order; what follows is theirs, and the run step's once they are done.
    tonvale::encode::Mp3Encoder encoder_;
    std::optional<ReelAudio> reel_;
    std::string reelProblem_;
    ReplayGainAlbum album_;
    bool measured_ = false;
    bool albumComplete_ = true;  // every track ripped and measured so far
};

}  // namespace tonvale::previews
