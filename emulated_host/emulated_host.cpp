/*
 * Answers a module's calls through the host ABI and records in a ledger each breach it detects.
 * The constructor fills a function table and an initialiser, copies both into sealed pages and
 * hands out pointers to that copy; each callback finds its host again through the table's hostData
 * or a context pointer. A callback opens a Serving, which counts and locks the call, checks the
 * caller and the pointers given, asks the fault plan whether to fail, and then answers. Many
 * breaches are recorded while the call still goes on. A row reader starts in GetPixelHandler and
 * must end in order: release call, colour profile given back, both callables destroyed.
 */
#include "emulated_host.h"

#include <cstring>
#include <new>

#include "bounded_text.h"

// The ABI's opaque error: owned by the host, one current error per thread. A fixed array,
// so that a thread ending after the library that holds it is unloaded runs nothing of it.
struct HostError {
  char message[256];
};

namespace mirelda::host {
namespace {

// An error set on one thread cannot be seen from another, so CurrentErrorMessage must run on the
// thread whose call failed.
thread_local HostError t_currentError{};

// The pointer returned stays the same for the thread, so the next failure on that thread replaces
// the text behind an error the module still keeps. In the ABI's calls a non-null result means
// failure, and null means success.
const HostError *SetError(const char *message) {
  CopyBounded(message, t_currentError.message);
  return &t_currentError;
}

constexpr int64_t kRgb8BitsPerPixel = 24;

// Documents and views are only identities to the module.
struct Opaque {
  int tag;
};
// ServedChanges compares the tags with these values to notice a write. The callbacks tell the
// document and view apart by address, not by tag.
constexpr int kDocumentTag = 1, kViewTag = 2;

} // namespace

// Built in place inside pages_, so that one Seal covers all that the module is handed. The table
// must stay the first member, since ServedBytes promises that it lies at the start.
struct EmulatedHost::Served {
  HostFunctionTable table;
  HostInitializer initializer;
  Opaque document, view; // the ones served
};

std::string CurrentErrorMessage() { return t_currentError.message; }
// A null error means that the call succeeded, and gives an empty text.
std::string ErrorMessage(const HostError *error) { return error ? error->message : ""; }

// The module holds just the address of one of these. The count of references is kept in the ledger
// under that address, not here, so an object with no references left still exists in objects_.
struct EmulatedHost::Object {
  HeldKind kind;
  std::shared_ptr<const ViewportImage> image; // images only
  ReaderState *reader = nullptr;              // colour profiles of a reader only
};

// One for each reader GetPixelHandler hands out, and the context of both its callables. It lives
// until both have been destroyed. Its own hold on the image keeps the pixels alive even if
// GetViewportImage has since given the image object another picture.
struct EmulatedHost::ReaderState {
  EmulatedHost *host;
  std::shared_ptr<const ViewportImage> image;
  Object *profile;
  int64_t width, height;     // the image's, as it reported them when the reader was made
  const uint8_t *packedRgb8; // the image's packed RGB8 rows, or null
  // Also counts reads that are refused, so it is the index of a read within its reader, not the
  // number of rows delivered.
  int64_t reads = 0;
  bool releaseCalled = false;
  // These two flags also serve as identities: their addresses are the ledger's keys for the read
  // and release callables, which have no object of their own.
  bool readDestroyed = false;
  bool releaseDestroyed = false;
};

// Static functions, so that their addresses fit the plain function pointers of the ABI. It stays
// outside the unnamed namespace because EmulatedHost names it as a friend.
struct Callbacks {
  using Object = EmulatedHost::Object;
  using ReaderState = EmulatedHost::ReaderState;

  static EmulatedHost &Host(const HostFunctionTable *table) {
    return *static_cast<EmulatedHost *>(table->hostData);
  }

  // The address is fixed for the host's whole life, whatever the settings say. Callers must
  // therefore also check hasDocument, as with hasView for the view.
  static HostDocument *ServedDocument(EmulatedHost &host) {
    return reinterpret_cast<HostDocument *>(&host.served_->document);
  }
  static HostView *ServedView(EmulatedHost &host) {
    return reinterpret_cast<HostView *>(&host.served_->view);
  }

  // One call of the module's, counted, and served under the host's lock from entry to
  // return. The ABI lets a module call from any thread, and from two at once: a capture
  // refused off the main thread asks IsMainThread while the main thread's own capture
  // reads rows. Serving one call at a time keeps the host's counts, its record of calls,
  // its objects and its ledger whole. No call waits long, and none can wait on itself:
  // the host never calls back into the module.
  struct Serving {
    // The lock is taken before the count is raised, so the count is guarded too. The setting is
    // read ahead of the lock and must not change while module calls are under way.
    explicit Serving(EmulatedHost &served) : host(served), lock(served.serving_, std::defer_lock) {
      if (host.settings_.serialiseCalls) lock.lock();
      ++host.calls_;
    }
    EmulatedHost &host;
    std::unique_lock<std::mutex> lock;
  };

  // Every table entry starts here: checks that the module may call at all, and, for
  // main-thread entries, that it is on the main thread.
  static EmulatedHost &Enter(const Serving &call, const char *name, bool mainOnly) {
    EmulatedHost &host = call.host;
    // Settings may change after the host is made (the embeddable host sets them before each
    // capture): a capture's first call, always through here, brings the ledger in line.
    host.ledger_.KeepOrder(host.settings_.recordCalls);
    if (!host.moduleMayCall_)
      host.ledger_.Violation(std::string(name) + " called while the module holds no accepted host");
    if (mainOnly && !host.OnMainThread())
      host.ledger_.Violation(std::string(name) + " called off the main thread");
    return host;
  }

  // Counts and records a call that can fail; the fault of the plan that fails it, or null.
  // A row read comes with its index within its reader.
  static const Fault *Fails(EmulatedHost &host, HostCall call, int64_t ofItsKind = -1) {
    const int64_t overall = host.fallibleCount_++;
    int64_t &kindCount = host.callsOfKind_[static_cast<int>(call)];
    if (ofItsKind < 0) ofItsKind = kindCount;
    ++kindCount;
    if (host.settings_.recordCalls) host.fallible_.push_back(call);
    return host.settings_.faults.Failing(call, overall, ofItsKind);
  }

  // Compares addresses without following the pointer, so a stale or made-up one from the module is
  // not dereferenced.
  static Object *Find(EmulatedHost &host, const void *pointer) {
    for (auto &object : host.objects_)
      if (object.get() == pointer) return object.get();
    return nullptr;
  }

  // Returns null for an unknown pointer or one of another kind. An object of the right kind with
  // no reference held is a violation but is still returned, since objects_ keeps it alive; callers
  // need to handle just the null.
  static Object *Expect(EmulatedHost &host, const void *pointer, HeldKind kind, const char *name) {
    Object *object = Find(host, pointer);
    if (object == nullptr || object->kind != kind) {
      host.ledger_.Violation(std::string(name) + " given something that is not " + HeldKindWithArticle(kind));
      return nullptr;
    }
    if (host.ledger_.Held(object) == 0)
      host.ledger_.Violation(std::string(name) + " given " + HeldKindWithArticle(kind) +
                             " the module holds no reference to");
    return object;
  }

  static HostBool IsMainThread(const HostFunctionTable *table) {
    const Serving call(Host(table));
    EmulatedHost &host = Enter(call, "IsMainThread", false);
    // An injected failure answers "no" even on the main thread, so the module sees the same as
    // from a worker thread.
    if (Fails(host, HostCall::IsMainThread)) return 0;
    return host.OnMainThread() ? 1 : 0;
  }

  static HostDocument *GetActiveDocument(const HostFunctionTable *table) {
    const Serving call(Host(table));
    EmulatedHost &host = Enter(call, "GetActiveDocument", true);
    if (Fails(host, HostCall::GetActiveDocument)) return nullptr;
    // Having no document is a normal answer and not a violation. The module cannot tell it from
    // the injected failure above.
    return host.settings_.hasDocument ? ServedDocument(host) : nullptr;
  }

  static HostView *GetActiveView(const HostFunctionTable *table, HostDocument *document) {
    const Serving call(Host(table));
    EmulatedHost &host = Enter(call, "GetActiveView", true);
    // The address alone proves nothing when the settings have no document, since the one in the
    // sealed pages exists all the same.
    if (document != ServedDocument(host) || !host.settings_.hasDocument) {
      host.ledger_.Violation("GetActiveView given a document the host did not serve");
      return nullptr;
    }
    if (Fails(host, HostCall::GetActiveView)) return nullptr;
    return host.settings_.hasView ? ServedView(host) : nullptr;
  }

  static HostBool GetViewportImage(const HostFunctionTable *table, HostView *view,
                                   const ImageBaseInterface **image) {
    const Serving call(Host(table));
    EmulatedHost &host = Enter(call, "GetViewportImage", true);
    if (view != ServedView(host) || !host.settings_.hasView) {
      host.ledger_.Violation("GetViewportImage given a view the host did not serve");
      return 0;
    }
    if (Fails(host, HostCall::GetViewportImage) || !host.settings_.image) return 0;
    // The same picture again is served by the same object with one more reference.
    if (host.image_ == nullptr || host.image_->image != host.settings_.image) {
      // A new picture: the old object serves it unless the module still holds that one.
      if (host.image_ != nullptr && host.ledger_.Held(host.image_) == 0) {
        // Readers made from the earlier picture are not disturbed, because each keeps its own
        // shared pointer to it.
        host.image_->image = host.settings_.image;
      } else {
        // The module still holds the old object, which must go on reporting the old picture's
        // size, so the new picture gets an object of its own.
        host.objects_.push_back(std::make_unique<Object>(Object{HeldKind::Image, host.settings_.image}));
        host.image_ = host.objects_.back().get();
      }
    }
    // Adds the reference that the module must later give back through Release, also when the
    // object was handed out before.
    host.ledger_.HandOut(host.image_, HeldKind::Image);
    *image = reinterpret_cast<const ImageBaseInterface *>(host.image_);
    return 1;
  }

  static int64_t GetWidth(const HostFunctionTable *table, const ImageBaseInterface *image) {
    const Serving call(Host(table));
    EmulatedHost &host = Enter(call, "GetWidth", false);
    // Checked ahead of the fault plan, so that misuse is recorded even in a call the plan fails. A
    // bad image and an injected failure both give 0.
    Object *object = Expect(host, image, HeldKind::Image, "GetWidth");
    if (Fails(host, HostCall::GetWidth)) return 0;
    return object ? object->image->Width() : 0;
  }

  static int64_t GetHeight(const HostFunctionTable *table, const ImageBaseInterface *image) {
    const Serving call(Host(table));
    EmulatedHost &host = Enter(call, "GetHeight", false);
    Object *object = Expect(host, image, HeldKind::Image, "GetHeight");
    if (Fails(host, HostCall::GetHeight)) return 0;
    return object ? object->image->Height() : 0;
  }

  // Accepts just the layout that GetChannelOffsets reports: three channels at 0, 1 and 2.
  static bool IsRgb8Offsets(const ChannelOffsets *offsets) {
    return offsets != nullptr && offsets->count == 3 && offsets->offsets[0] == 0 &&
           offsets->offsets[1] == 1 && offsets->offsets[2] == 2;
  }

  // A bad image or format ends the call with an error, while odd offsets, profile, flags or
  // reserved pointer are recorded and served as plain RGB8. The reader is written on success
  // alone, and nothing enters the ledger before the last failure return. Success leaves the module
  // owing three things: the profile reference, the read callable and the release callable.
  static const HostError *GetPixelHandler(const HostFunctionTable *table, const ImageBaseInterface *image,
                                          const PixelFormatInterface *format, const ChannelOffsets *offsets,
                                          const ColorProfileInterface *colorProfile,
                                          GETPIXELHANDLERFLAGS flags, void *reserved, RowReader *reader) {
    const Serving call(Host(table));
    EmulatedHost &host = Enter(call, "GetPixelHandler", false);
    Object *imageObject = Expect(host, image, HeldKind::Image, "GetPixelHandler");
    Object *formatObject = Expect(host, format, HeldKind::PixelFormat, "GetPixelHandler");
    if (imageObject == nullptr || formatObject == nullptr)
      return SetError("GetPixelHandler: bad image or format");
    if (!IsRgb8Offsets(offsets))
      host.ledger_.Violation("GetPixelHandler given channel offsets other than the format's");
    if (colorProfile != nullptr || flags != GETPIXELHANDLERFLAGS_NONE || reserved != nullptr)
      host.ledger_.Violation("GetPixelHandler given a profile, flags or a reserved pointer");
    if (Fails(host, HostCall::GetPixelHandler)) return SetError("GetPixelHandler: injected failure");

    Object *profile = SpareProfile(host);
    auto *state = new ReaderState{&host,
                                  imageObject->image,
                                  profile,
                                  imageObject->image->Width(),
                                  imageObject->image->Height(),
                                  imageObject->image->PackedRgb8()};
    // Marks the profile as in use, so that SpareProfile passes it over until FinishCallable clears
    // the link.
    profile->reader = state;
    host.ledger_.HandOut(profile, HeldKind::ColorProfile);
    host.ledger_.HandOut(&state->readDestroyed, HeldKind::ReadCallable);
    host.ledger_.HandOut(&state->releaseDestroyed, HeldKind::ReleaseCallable);
    reader->read = {state, &ReadRow, &DestroyRead};
    reader->release = {state, &ReleaseReader, &DestroyRelease};
    reader->colorProfile = reinterpret_cast<const ColorProfileInterface *>(profile);
    return nullptr;
  }

  // A colour profile no reader uses any more is handed out again, so that a host serving
  // capture after capture keeps a bounded set of objects.
  static Object *SpareProfile(EmulatedHost &host) {
    for (auto &object : host.objects_)
      if (object->kind == HeldKind::ColorProfile && object->reader == nullptr &&
          host.ledger_.Held(object.get()) == 0)
        return object.get();
    host.objects_.push_back(std::make_unique<Object>(Object{HeldKind::ColorProfile, nullptr}));
    return host.objects_.back().get();
  }

  // Has no table to start from, so it finds the host through the reader and repeats the check for
  // an accepted host itself. It may run on any thread, and returns null on success.
  static const HostError *ReadRow(void *context, const PixelRun *run, const PixelDestination *destination,
                                  GETPIXELFLAGS flags) {
    auto *state = static_cast<ReaderState *>(context);
    const Serving call(*state->host);
    EmulatedHost &host = call.host;
    if (!host.moduleMayCall_) host.ledger_.Violation("row read while the module holds no accepted host");
    if (state->releaseCalled) host.ledger_.Violation("row read after the reader's release call");
    // Taken before the run is checked, so a refused read still uses up an index within its reader.
    const int64_t index = state->reads++;
    const ViewportImage &image = *state->image;
    // The right edge is tested by subtraction because x + count could overflow with values from
    // the module. With width 100 and count 10, x = 90 passes and x = 91 is refused; an empty run
    // at x = 100 also passes. The null tests must come first.
    if (run == nullptr || destination == nullptr || run->x < 0 || run->count < 0 || run->y < 0 ||
        run->y >= state->height || run->x > state->width - run->count) {
      host.ledger_.Violation("row read of a run outside the image");
      return SetError("row read: run outside the image");
    }
    if (destination->bitsPerPixel != kRgb8BitsPerPixel || flags != GETPIXELFLAGS_NONE)
      host.ledger_.Violation("row read with another format's bits per pixel, or flags");
    // An empty run may come without memory, since nothing will be written.
    if (destination->pixels == nullptr && run->count > 0) {
      host.ledger_.Violation("row read into no memory");
      return SetError("row read: no destination");
    }
    if (Fails(host, HostCall::ReadRow, index)) return SetError("row read: injected failure");
    if (host.settings_.recordCalls) host.rowsRead_.push_back(run->y);
    // Leaves before the copy below, as memcpy must not be given a null destination even for zero
    // bytes. The empty read has already been counted and recorded as a row read.
    if (run->count == 0) return nullptr;
    // Tries the sources from the most direct to the least: packed RGB8 copied as it is, a native
    // row in memory converted in one go, the image's own RGB8 output, and last ConvertRow. Packed
    // rows follow each other without padding: with width 100, the run at x = 5 of row 2 starts at
    // byte 3 * (2 * 100 + 5) = 615.
    if (state->packedRgb8 != nullptr)
      std::memcpy(destination->pixels, state->packedRgb8 + 3 * (run->y * state->width + run->x),
                  static_cast<size_t>(run->count) * 3);
    else if (const NativePixel *row = image.NativePixels(run->y))
      NativeToRgb8(row + run->x, run->count, destination->pixels);
    else if (!image.Rgb8Row(run->y, run->x, run->count, destination->pixels))
      ConvertRow(image, *run, destination->pixels);
    return nullptr;
  }

  // An image that makes its pixels as they are read, converted a piece at a time. Apart
  // from the reader, so that a plain copy's call keeps a small frame.
  [[gnu::noinline]] static void ConvertRow(const ViewportImage &image, const PixelRun &run, uint8_t *out) {
    NativePixel chunk[256];
    // A run of 600 pixels goes in pieces of 256, 256 and 88, with the output moving on by 768, 768
    // and 264 bytes.
    for (int64_t done = 0; done < run.count;) {
      const int64_t n = run.count - done < 256 ? run.count - done : 256;
      image.NativeRow(run.y, run.x + done, n, chunk);
      NativeToRgb8(chunk, n, out);
      out += 3 * n;
      done += n;
    }
  }

  // Frees nothing. It marks the reader as released, which Release and FinishCallable check, and
  // the state stays until both callables are destroyed.
  static void ReleaseReader(void *context) {
    auto *state = static_cast<ReaderState *>(context);
    const Serving call(*state->host);
    if (state->releaseCalled) state->host->ledger_.Violation("reader's release called twice");
    if (state->readDestroyed || state->releaseDestroyed)
      state->host->ledger_.Violation("reader's release called after a callable was destroyed");
    state->releaseCalled = true;
    state->host->ledger_.Ended(kReaderReleaseCall);
  }

  // Shared by both callables. The flag passed in lies inside the state, and its address is the
  // ledger key that GetPixelHandler handed out, so it must be the flag itself and not a copy.
  static void FinishCallable(ReaderState *state, bool &destroyed, HeldKind kind) {
    const Serving call(*state->host);
    Ledger &ledger = call.host.ledger_;
    // Stops before giving anything back, so that one callable destroyed twice is not taken for
    // both being done.
    if (destroyed) {
      ledger.Violation(std::string(HeldKindName(kind)) + " destroyed twice");
      return;
    }
    if (!state->releaseCalled)
      ledger.Violation(std::string(HeldKindName(kind)) + " destroyed before the reader's release call");
    if (ledger.Held(state->profile) != 0)
      ledger.Violation(std::string(HeldKindName(kind)) +
                       " destroyed before the reader's colour profile was released");
    ledger.GiveBack(&destroyed, kind);
    destroyed = true;
    // Whichever callable goes second ends the reader. The profile is unlinked first, so that
    // nothing points at the deleted state and SpareProfile can use it again. Neither the state nor
    // the flag may be touched afterwards; the lock belongs to the host and is still valid when it
    // is let go.
    if (state->readDestroyed && state->releaseDestroyed) {
      state->profile->reader = nullptr;
      delete state;
    }
  }

  static void DestroyRead(void *context) {
    auto *state = static_cast<ReaderState *>(context);
    FinishCallable(state, state->readDestroyed, HeldKind::ReadCallable);
  }

  static void DestroyRelease(void *context) {
    auto *state = static_cast<ReaderState *>(context);
    FinishCallable(state, state->releaseDestroyed, HeldKind::ReleaseCallable);
  }

  // The callers ignore the result: a wrong format is recorded, and they answer for RGB8 all the
  // same, the one format this host makes.
  static Object *Rgb8(EmulatedHost &host, const PixelFormatInterface *format, const char *name) {
    return Expect(host, format, HeldKind::PixelFormat, name);
  }

  static void GetChannelOffsets(const HostFunctionTable *table, const PixelFormatInterface *format,
                                ChannelOffsets *offsets) {
    const Serving call(Host(table));
    EmulatedHost &host = Enter(call, "GetChannelOffsets", false);
    Rgb8(host, format, "GetChannelOffsets");
    *offsets = ChannelOffsets{3, {0, 1, 2}};
  }

  // Rounds the line up to the alignment in bits, then to whole bytes. Width 101 at 32 bits: 2424
  // bits become 2432, which is 304 bytes.
  static int64_t GetBytesPerLine(const HostFunctionTable *table, const PixelFormatInterface *format,
                                 int64_t width, int64_t alignmentBits) {
    const Serving call(Host(table));
    EmulatedHost &host = Enter(call, "GetBytesPerLine", false);
    Rgb8(host, format, "GetBytesPerLine");
    // Also keeps the division below from dividing by zero.
    if (alignmentBits < 1) alignmentBits = 1;
    // The module passes any width and alignment it likes: reckoned in 128 bits, which none
    // of them overflows; a line whose byte count does not fit in 64 bits has no length to
    // report.
    __extension__ typedef __int128 Wide;
    const Wide bits = Wide{width} * kRgb8BitsPerPixel;
    const Wide aligned = (bits + alignmentBits - 1) / alignmentBits * alignmentBits;
    // The extra rounding matters for alignments that are not whole bytes: width 1 at 5 bits gives
    // 25 bits, so 4 bytes.
    const Wide wideBytes = (aligned + 7) / 8;
    if (width < 0 || wideBytes > INT64_MAX) {
      host.ledger_.Violation(
          "GetBytesPerLine given a negative width, or one whose line no 64-bit count holds");
      return 0;
    }
    const int64_t bytes = static_cast<int64_t>(wideBytes);
    const Fault *fault = Fails(host, HostCall::GetBytesPerLine);
    // A fault here does not refuse the call but makes it report a wrong length.
    if (fault == nullptr) return bytes;
    // Any shortening, and any lengthening, is reported without overflow: the C settings'
    // and the tool's (fault_plan.h) come out exact; a plan made in code may ask for any
    // count, and a longer line then saturates.
    if (fault->shortBy < 0 && bytes > INT64_MAX + fault->shortBy) return INT64_MAX;
    // A positive shortBy shortens and a negative one lengthens: 304 bytes become 300 with 4, and
    // 308 with -4.
    return bytes - fault->shortBy;
  }

  static int64_t GetBitsPerPixel(const HostFunctionTable *table, const PixelFormatInterface *format) {
    const Serving call(Host(table));
    EmulatedHost &host = Enter(call, "GetBitsPerPixel", false);
    Rgb8(host, format, "GetBitsPerPixel");
    return kRgb8BitsPerPixel;
  }

  static void AddReference(const HostFunctionTable *table, const void *pointer) {
    const Serving call(Host(table));
    EmulatedHost &host = Enter(call, "AddReference", false);
    // Find rather than Expect, as an object of any kind may gain a reference. It also needs no
    // earlier one, which is how the module comes to hold the format that Resolve gives it.
    Object *object = Find(host, pointer);
    if (object == nullptr) {
      host.ledger_.Violation("AddReference of something the host never made");
      return;
    }
    host.ledger_.HandOut(object, object->kind);
  }

  static void Release(const HostFunctionTable *table, const void *pointer) {
    const Serving call(Host(table));
    EmulatedHost &host = Enter(call, "Release", false);
    Object *object = Find(host, pointer);
    if (object == nullptr) {
      host.ledger_.Violation("Release of something the host never made");
      return;
    }
    // The reader link is still set while a callable is alive, so this catches a profile given back
    // too early in the reader's ending.
    if (object->kind == HeldKind::ColorProfile && object->reader != nullptr && !object->reader->releaseCalled)
      host.ledger_.Violation("colour profile released before the reader's release call");
    // The object itself is not deleted, even with its last reference gone; it stays in objects_ to
    // be recognised or used again.
    host.ledger_.GiveBack(object, object->kind);
  }

  static void *Allocate(const HostFunctionTable *table, size_t bytes) {
    const Serving call(Host(table));
    EmulatedHost &host = Enter(call, "Allocate", false);
    // Looks to the module just like memory running out, and leaves nothing in the ledger.
    if (Fails(host, HostCall::Allocate)) return nullptr;
    void *memory = AllocateCacheLineAligned(bytes);
    if (memory != nullptr) host.ledger_.HandOut(memory, HeldKind::Memory);
    return memory;
  }

  static void Free(const HostFunctionTable *table, void *memory) {
    const Serving call(Host(table));
    EmulatedHost &host = Enter(call, "Free", false);
    // Freeing null does nothing, though it still counts as a call.
    if (memory == nullptr) return;
    // The memory is freed only if the ledger accepts its return, so a pointer it refuses does not
    // reach the allocator.
    if (host.ledger_.GiveBack(memory, HeldKind::Memory)) FreeCacheLineAligned(memory);
  }

  // Not put to the fault plan, since an error is its normal result.
  static const HostError *OutOfMemoryError(const HostFunctionTable *table) {
    const Serving call(Host(table));
    Enter(call, "OutOfMemoryError", false);
    return SetError("out of memory");
  }

  // The context is the host itself, set in the constructor. Unlike a reader or an image, the
  // format comes without a ledger entry: the module has to call AddReference on it, or Expect
  // records its use as something not held.
  static const HostError *Resolve(void *context, const char *declaration, const void **object) {
    const Serving call(*static_cast<EmulatedHost *>(context));
    EmulatedHost &host = call.host;
    // Counts each attempt, including those that fail below.
    ++host.resolves_;
    if (!host.moduleMayCall_)
      host.ledger_.Violation("declaration resolved while the module holds no accepted host");
    if (!host.OnMainThread()) host.ledger_.Violation("declaration resolved off the main thread");
    // An unknown declaration returns before the fault plan is asked, so it does not shift the
    // plan's indices.
    if (declaration == nullptr || std::strcmp(declaration, HOST_PIXELFORMAT_RGB_U8) != 0)
      return SetError("unknown declaration");
    if (Fails(host, HostCall::Resolve)) return SetError("declaration: injected failure");
    *object = host.rgb8Format_;
    return nullptr;
  }
};

// Members are initialised in the order the class declares them: settings_ before the ledger that
// reads it, and pages_ before the Served built inside it. The initialisers must read settings_ and
// not the parameter, which has been moved from. The module may not call until
// SetModuleMayCall(true).
EmulatedHost::EmulatedHost(HostSettings settings)
    : settings_(std::move(settings)), ledger_(settings_.recordCalls), mainThread_(CurrentThreadSerial()),
      pages_(sizeof(Served)), served_(new (pages_.Data()) Served{}) {
  // Objects are held by pointer, so their addresses, which are the module's handles, stay put as
  // the vector grows.
  objects_.push_back(std::make_unique<Object>(Object{HeldKind::PixelFormat, nullptr}));
  rgb8Format_ = objects_.back().get();

  // The host's own copy is filled first and then copied into the pages, which leaves ServedChanges
  // something to compare with. A new table entry must be added here and in that list too.
  table_.apiVersion = settings_.apiVersion;
  table_.structSize = settings_.tableSize;
  table_.hostData = this;
  table_.IsMainThread = &Callbacks::IsMainThread;
  table_.GetActiveDocument = &Callbacks::GetActiveDocument;
  table_.GetActiveView = &Callbacks::GetActiveView;
  table_.GetViewportImage = &Callbacks::GetViewportImage;
  table_.GetWidth = &Callbacks::GetWidth;
  table_.GetHeight = &Callbacks::GetHeight;
  table_.GetPixelHandler = &Callbacks::GetPixelHandler;
  table_.GetChannelOffsets = &Callbacks::GetChannelOffsets;
  table_.GetBytesPerLine = &Callbacks::GetBytesPerLine;
  table_.GetBitsPerPixel = &Callbacks::GetBitsPerPixel;
  table_.AddReference = &Callbacks::AddReference;
  table_.Release = &Callbacks::Release;
  table_.Allocate = &Callbacks::Allocate;
  table_.Free = &Callbacks::Free;
  table_.OutOfMemoryError = &Callbacks::OutOfMemoryError;

  initializer_.structSize = sizeof(HostInitializer);
  initializer_.context = this;
  initializer_.Resolve = &Callbacks::Resolve;

  served_->table = table_;
  served_->initializer = initializer_;
  served_->document.tag = kDocumentTag;
  served_->view.tag = kViewTag;
  // From here on a write to the served structures faults; Table unseals them briefly for its own
  // update.
  pages_.Seal();
}

// Defined here because destroying objects_ needs the complete Object, which the header only
// declares.
EmulatedHost::~EmulatedHost() = default;

// The pages are unsealed only when one of the two settings differs, so a usual call leaves their
// protection alone.
const HostFunctionTable *EmulatedHost::Table() {
  // Settings may change after the host is made: the served table follows them, written
  // by the host alone.
  if (table_.apiVersion != settings_.apiVersion || table_.structSize != settings_.tableSize) {
    table_.apiVersion = settings_.apiVersion;
    table_.structSize = settings_.tableSize;
    pages_.Unseal();
    served_->table.apiVersion = table_.apiVersion;
    served_->table.structSize = table_.structSize;
    pages_.Seal();
  }
  return &served_->table;
}

const HostInitializer *EmulatedHost::Initializer() const { return &served_->initializer; }

void EmulatedHost::ServedBytes(const void *&start, size_t &bytes) const {
  start = served_;
  bytes = sizeof(Served);
}

std::string EmulatedHost::ServedChanges() const {
  std::string changed;
  // Compares field by field, which names what changed and leaves out padding bytes, whose values
  // mean nothing.
  auto field = [&changed](const char *name, const void *served, const void *own, size_t size) {
    if (std::memcmp(served, own, size) != 0) changed += (changed.empty() ? "" : ", ") + std::string(name);
  };
// Pairs each served field with the host's own under one name. With Release and Free overwritten,
// the text reads "its function table's Release, Free".
#define MIRELDA_TABLE_FIELD(name) field(#name, &served_->table.name, &table_.name, sizeof(table_.name))
  MIRELDA_TABLE_FIELD(apiVersion);
  MIRELDA_TABLE_FIELD(structSize);
  MIRELDA_TABLE_FIELD(hostData);
  MIRELDA_TABLE_FIELD(IsMainThread);
  MIRELDA_TABLE_FIELD(GetActiveDocument);
  MIRELDA_TABLE_FIELD(GetActiveView);
  MIRELDA_TABLE_FIELD(GetViewportImage);
  MIRELDA_TABLE_FIELD(GetWidth);
  MIRELDA_TABLE_FIELD(GetHeight);
  MIRELDA_TABLE_FIELD(GetPixelHandler);
  MIRELDA_TABLE_FIELD(GetChannelOffsets);
  MIRELDA_TABLE_FIELD(GetBytesPerLine);
  MIRELDA_TABLE_FIELD(GetBitsPerPixel);
  MIRELDA_TABLE_FIELD(AddReference);
  MIRELDA_TABLE_FIELD(Release);
  MIRELDA_TABLE_FIELD(Allocate);
  MIRELDA_TABLE_FIELD(Free);
  MIRELDA_TABLE_FIELD(OutOfMemoryError);
#undef MIRELDA_TABLE_FIELD
  std::string text = changed.empty() ? "" : "its function table's " + changed;
  // Emptied so that the same lambda can gather the initialiser's fields as a second group, joined
  // to the first by "; ".
  changed.clear();
  field("structSize", &served_->initializer.structSize, &initializer_.structSize, sizeof(uint32_t));
  field("context", &served_->initializer.context, &initializer_.context, sizeof(void *));
  field("Resolve", &served_->initializer.Resolve, &initializer_.Resolve, sizeof(initializer_.Resolve));
  if (!changed.empty()) text += (text.empty() ? "" : "; ") + ("its initialiser's " + changed);
  if (served_->document.tag != kDocumentTag || served_->view.tag != kViewTag)
    text += (text.empty() ? "" : "; ") + std::string("the document or view it serves");
  return text;
}

// The counts return to 0, so a fault plan's indices apply afresh to the next run. References still
// out from the last run are unknown to the new ledger, while moduleMayCall_ and the settings stay
// as they are.
void EmulatedHost::ResetRun() {
  ledger_ = Ledger(settings_.recordCalls);
  rowsRead_.clear();
  fallible_.clear();
  fallibleCount_ = 0;
  for (int64_t &count : callsOfKind_) count = 0;
  calls_ = 0;
  resolves_ = 0;
}

} // namespace mirelda::host
