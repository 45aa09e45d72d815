// smmsim report: one self-contained HTML page of one run, or of two side by
// side. Pictures are inline SVG that read without JavaScript; the page's one
// script only adds a hover line and the register filter. Nothing is fetched:
// the page forbids every load of its own.
#pragma once

#include <ostream>
#include <vector>

#include "smmsim/report/ReportRun.h"

namespace smmsim {

// Runs: one, or two (A and B) compared.
void WriteReportPage(const std::vector<ReportRun>& Runs, std::ostream& Out);

}  // namespace smmsim
