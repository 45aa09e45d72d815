// The parts of the report page, each written from the runs it shows. In the
// two-run form each part is written once per run, with the other run given
// so that what differs is marked.
#pragma once

#include <ostream>

#include "smmsim/report/ReportRun.h"

namespace smmsim::report {

// Each part writes one run; Other is the run beside it in the two-run form
// (null in the one-run form), for what differs to be marked.
using Part = void (*)(const ReportRun& Run, const ReportRun* Other, std::ostream& Out);

// PchSetup and ServerSetupData as maps of their bytes.
void WritePchSetupMap(const ReportRun& Run, const ReportRun* Other, std::ostream& Out);
void WriteServerSetupMap(const ReportRun& Run, const ReportRun* Other, std::ostream& Out);
// One bar per event: its modelled SMI time against the limit, its accesses.
void WriteEventChart(const ReportRun& Run, const ReportRun* Other, std::ostream& Out);
// Each event's records as a table.
void WriteAccessTables(const ReportRun& Run, const ReportRun* Other, std::ostream& Out);
// The rest of the final state as small tables.
void WriteStateTables(const ReportRun& Run, const ReportRun* Other, std::ostream& Out);

}  // namespace smmsim::report
