// The rip log's lines about previews: the settings, what each sample got,
// and the reel and album values of the run. Nothing at all while every
// preview setting has its default, so such a log reads as it always did.
#pragma once

#include <optional>
#include <string>

#include "pipeline/track_job.h"
#include "pipeline/track_outcomes.h"
#include "preview_report.h"

namespace tonvale::previews {

void appendPreviewSettings(std::string& log, const tonvale::pipeline::RipRequest& request);
void appendPreviewOfTrack(std::string& log, const tonvale::pipeline::TrackJob& job,
                          const tonvale::pipeline::TrackOutcome& outcome);
void appendRunPreviews(std::string& log, const std::optional<RunPreviews>& previews);

}  // namespace tonvale::previews
