/*
 * Keeps a count per address of what the module holds, beside a list of the rules it broke. HandOut
 * raises a count; GiveBack checks address, count and kind before lowering it, and a refused return
 * is recorded as a violation with the count unchanged. Problems joins both into one report.
 */
#include "ledger.h"

namespace mirelda::host {

const char *HeldKindName(HeldKind kind) {
  switch (kind) {
  case HeldKind::Image: return "image";
  case HeldKind::PixelFormat: return "pixel format";
  case HeldKind::ColorProfile: return "colour profile";
  case HeldKind::ReadCallable: return "row read callable";
  case HeldKind::ReleaseCallable: return "row release callable";
  case HeldKind::Memory: return "memory block";
  }
  return "object";
}

std::string HeldKindWithArticle(HeldKind kind) {
  const std::string name = HeldKindName(kind);
  return (name[0] == 'i' ? "an " : "a ") + name;
}

void Ledger::Violation(std::string what) { violations_.push_back(std::move(what)); }

void Ledger::Violation(const char *what) { violations_.emplace_back(what); }

void Ledger::HandOut(const void *object, HeldKind kind) {
  // An address seen before keeps its entry and running count; only its kind is replaced by the
  // latest one.
  Entry &entry = held_.try_emplace(object, Entry{kind, 0}).first->second;
  entry.kind = kind;
  ++entry.count;
  ++handedOut_;
}

bool Ledger::GiveBack(const void *object, HeldKind kind) {
  auto found = held_.find(object);
  // Kinds other than memory keep their entry at count 0, so a second release reads as "once too
  // often". A memory block's entry is erased at 0, so its second release reads as "never given".
  if (found == held_.end() || found->second.count == 0) {
    Violation(std::string(found == held_.end() ? "released " : "released once too often ") +
              HeldKindWithArticle(kind) + (found == held_.end() ? " it was never given" : ""));
    return false;
  }
  if (found->second.kind != kind) {
    Violation("released " + HeldKindWithArticle(found->second.kind) + " as " + HeldKindWithArticle(kind));
    return false;
  }
  // Freed memory's address is the allocator's to hand out again: forget it.
  if (--found->second.count == 0 && kind == HeldKind::Memory) held_.erase(found);
  // Reached only by an accepted return. The name is a string literal, so the stored pointer stays
  // valid.
  Ended(HeldKindName(kind));
  return true;
}

void Ledger::Ended(const char *what) {
  if (keepOrder_) releases_.push_back(what);
}

int64_t Ledger::Held(const void *object) const {
  auto found = held_.find(object);
  return found == held_.end() ? 0 : found->second.count;
}

int64_t Ledger::HeldTotal() const {
  int64_t total = 0;
  for (const auto &[object, entry] : held_) total += entry.count;
  return total;
}

std::vector<std::string> Ledger::Problems() const {
  std::vector<std::string> problems;
  for (const auto &[object, entry] : held_)
    if (entry.count > 0)
      problems.push_back("still held: " + std::to_string(entry.count) + " reference(s) to " +
                         HeldKindWithArticle(entry.kind));
  for (const auto &violation : violations_) problems.push_back("violation: " + violation);
  return problems;
}

} // namespace mirelda::host
