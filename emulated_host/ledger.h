// The emulated host's account of everything it hands to a module: every owned reference,
// callable and block of memory, and every rule the module broke on the way.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace mirelda::host {

enum class HeldKind { Image, PixelFormat, ColorProfile, ReadCallable, ReleaseCallable, Memory };

const char *HeldKindName(HeldKind kind);
// The name with its indefinite article, as a message's sentence needs it: "an image".
std::string HeldKindWithArticle(HeldKind kind);

// How a row reader's release call shows among the releases, which otherwise name kinds.
inline constexpr const char *kReaderReleaseCall = "row reader's release call";

class Ledger {
public:
  // Without `keepOrder`, what comes back is checked as ever but not listed, so that
  // capture after capture stays flat.
  explicit Ledger(bool keepOrder = true) : keepOrder_(keepOrder) {}
  // Whether releases from now on are listed; the host follows its settings with it, which
  // may change between captures.
  void KeepOrder(bool keepOrder) { keepOrder_ = keepOrder; }

  // One more owned reference to `object` is now the module's.
  void HandOut(const void *object, HeldKind kind);
  // The module gave one back. Returns false (and records why) when it held none.
  bool GiveBack(const void *object, HeldKind kind);
  // The module ended something the ledger does not count, such as a reader's release call.
  // `what` must outlive the ledger.
  void Ended(const char *what);

  // Something the module must not do. Out of line, so that the checks on a host call's
  // common path stay a compare and a branch.
  void Violation(std::string what);
  void Violation(const char *what);

  int64_t Held(const void *object) const;
  int64_t HeldTotal() const;
  int64_t HandedOutTotal() const { return handedOut_; }
  const std::vector<std::string> &Violations() const { return violations_; }
  // What the module gave back or ended, in order: kind names and the texts given to Ended.
  // Empty unless the ledger keeps the order.
  const std::vector<const char *> &Releases() const { return releases_; }

  // Nothing held and nothing broken.
  bool Clean() const { return HeldTotal() == 0 && violations_.empty(); }
  // One line per object still held and per violation; empty when clean.
  std::vector<std::string> Problems() const;

private:
  struct Entry {
    HeldKind kind;
    int64_t count;
  };
  std::map<const void *, Entry> held_;
  std::vector<std::string> violations_;
  std::vector<const char *> releases_;
  bool keepOrder_;
  int64_t handedOut_ = 0;
};

} // namespace mirelda::host
