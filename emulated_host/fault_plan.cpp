/*
 * Turns the named settings into plan entries, each for a different host call, so none replaces
 * another.
 */
#include "fault_plan.h"

namespace mirelda::host {

FaultPlan PlanOf(const NamedFaults &faults) {
  FaultPlan plan;
  if (faults.failFormat) plan.Add(Fault::Every(HostCall::Resolve));
  if (faults.failHandler) plan.Add(Fault::Every(HostCall::GetPixelHandler));
  if (faults.failAlloc) plan.Add(Fault::Every(HostCall::Allocate));
  // Row 0 is a real choice, each reader's first read, so only a negative value means none.
  if (faults.failRow >= 0) plan.Add(Fault::Nth(HostCall::ReadRow, faults.failRow));
  if (faults.lineShortBy != 0) plan.Add(Fault::ShortLine(faults.lineShortBy));
  return plan;
}

} // namespace mirelda::host
