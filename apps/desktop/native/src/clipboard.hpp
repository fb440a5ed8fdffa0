// The system clipboard: the captured item, content signatures and the marks of the program's own writes,
// the picture hashes other devices compare, the snapshot reader that turns clipboard content into a
// capture payload, an X11 clipboard client of our own (reads with INCR, and an owner that serves our
// writes), the writes, and the paste into the application behind.
//
// State: `ClipboardState` is this module's part of the managed state (the clipboard owner, the
// self-write marks and the paste target), created by assembly before the capture threads that read it
// and outliving them; each field has its own lock, held only for short copies.
//
// Threads: nothing here touches GTK (the paste's hooks post window work to the event loop). The X11 work runs on the
// calling thread with its own connection (reads, the focused application) or on the owner thread of `ClipboardOwner`
// (writes), which is ended and joined at quit; every function may be called from any thread unless it says otherwise.
#pragma once

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "shell/guarded.hpp"
#include "shell/ipc.hpp"
#include "shell/result.hpp"

namespace vondo::shell {
class Application;
}
namespace vondo::strip {
struct StripState;
}
namespace vondo::windows {
struct Presentation;
}

namespace vondo::clipboard {

using Instant = std::chrono::steady_clock::time_point;

// ---- The captured item ------------------------------------------------------------------------------

/** One captured clipboard item. The three byte buffers travel with it until it is handed over. */
struct CapturePayload {
  std::optional<std::string> text;
  std::optional<std::string> html;
  std::optional<std::string> image_dimensions;  // "WxH"
  std::optional<std::string> pixel_hash;
  std::optional<std::string> perceptual_hash;
  std::optional<std::uint64_t> bytes_ticket;
  std::optional<std::vector<std::string>> files;
  std::string mime;
  std::optional<std::string> source_app;
  std::optional<std::string> source_app_name;  // always none on Linux
  bool concealed = false;                      // always false on Linux
  bool transient = false;                      // always false on Linux

  // Never serialised: parked under a ticket before the payload leaves the capture thread.
  std::optional<shell::Bytes> image_bytes;
  std::optional<shell::Bytes> thumbnail_128;
  std::optional<shell::Bytes> thumbnail_512;

  /** {text, html, imageDimensions, pixelHash, perceptualHash, bytesTicket, files, mime, sourceApp,
   *  sourceAppName, concealed, transient}, absent values as null. */
  nlohmann::ordered_json to_json() const;
};

// ---- State ----------------------------------------------------------------------------------------

/** One flavour the program serves while it owns the clipboard: a target name and its bytes. */
struct Flavor {
  std::string target;
  std::shared_ptr<const shell::Bytes> bytes;
};

/**
 * The program's owner of the CLIPBOARD selection: a thread, "vondo-clip-own", with its own connection,
 * that takes the selection for our writes and serves the flavours to other clients (large ones through
 * INCR) until another client takes it. The thread is a std::jthread: it starts with the first write,
 * runs until its connection breaks (the next write starts another) or `stop`, and is joined by `stop` or
 * the destructor, which give the selection up with the connection. Any thread.
 */
class ClipboardOwner {
 public:
  /** The owner of the named selection: "CLIPBOARD", or "PRIMARY" for the terminals that paste it. */
  explicit ClipboardOwner(std::string selection = "CLIPBOARD");
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;
  ~ClipboardOwner();

  /** Starts the owner thread with its connection when it is not running; error: why no connection opened. */
  Status ensure_started();

  /** Ends the owner thread and joins it; no thread starts again ("the program is quitting"). */
  void stop();

  /**
   * Makes the program the owner of CLIPBOARD serving `flavors` (TARGETS and TIMESTAMP answered too)
   * until another client takes the selection. Starts the thread when needed; waits at most 2 s for it.
   */
  Status own(std::vector<Flavor> flavors);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

/** A content signature the program itself put on the clipboard, with when it did. */
struct SelfWrite {
  std::string signature;
  Instant at;
};

struct ClipboardState {
  /** Serves what the program writes to the clipboard; stopped at quit. */
  ClipboardOwner owner;
  /** Serves the text of a paste into a terminal that pastes PRIMARY; stopped at quit. */
  ClipboardOwner primary{"PRIMARY"};
  /** The program's own recent writes, oldest first (see `mark_self_write`). */
  Guarded<std::deque<SelfWrite>> self_writes;
};

// ---- Content signatures and self-write marks ---------------------------------------------------

/** SipHash-1-3 with both keys zero. */
std::uint64_t siphash13(std::span<const std::uint8_t> bytes);

/**
 * kind ":" 16 lowercase hex digits of SipHash-1-3 (keys zero) over the kind's bytes, 0xFF, the content
 * bytes, 0xFF. Kinds: "text", "html", "image", "files". Compared as whole texts.
 */
std::string signature_for(std::string_view kind, std::string_view content);

inline constexpr std::chrono::seconds kSelfWriteWindow{10};
inline constexpr std::size_t kMaxSelfWrites = 32;

/**
 * Records a mark for a write about to be made (before the selection is taken, so that the capture thread
 * finds it whenever it reads); marks 10 s old or older are dropped, at most 32 kept.
 */
void mark_self_write(ClipboardState& state, std::string signature);
void mark_self_write(ClipboardState& state, std::string signature, Instant now);

/** Drops the newest mark equal to `signature`: the write it was made for failed. */
void forget_self_write(ClipboardState& state, std::string_view signature);

/** Consumes the oldest live mark equal to `signature` with every older mark; false when none. */
bool take_self_write(ClipboardState& state, std::string_view signature);
bool take_self_write(ClipboardState& state, std::string_view signature, Instant now);

// ---- Pictures ------------------------------------------------------------------------------------

inline constexpr std::uint64_t kMaxPicturePixels = 50'000'000;
inline constexpr std::uint64_t kMaxPictureFileBytes = 8'388'608;
inline constexpr std::uint64_t kDecodeAllocationLimit = 536'870'912;

/** 8-bit RGBA pixels, rows top to bottom, 4 bytes a pixel, no padding. */
struct Picture {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
};

/** A decoded picture as stored (no orientation applied) and its orientation tag (1 to 8; 1 = upright). */
struct DecodedPicture {
  Picture stored;
  int orientation = 1;
};

/**
 * Decodes PNG, JPEG, GIF, WebP or BMP file bytes, the format told by the content, through the picture
 * guard: every frame's size is read from the header first, and zero sizes, more than 50,000,000 pixels
 * and pictures whose decoder would need more than 512 MiB are refused before decoding. Errors: the
 * guard's texts ("not a picture" for any other format and for cut-off or undecodable bytes).
 */
Result<DecodedPicture> decode_picture(std::span<const std::uint8_t> bytes);

/** The picture turned upright for an orientation tag (unknown tags leave it as it is). */
Picture apply_orientation(Picture picture, int orientation);

/** "WxH:" + hex SHA-256 of the RGBA bytes exactly as given. */
std::string image_pixel_hash(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height);

/** The 9x8 difference hash: 16 lowercase hex digits (a uniform picture gives sixteen zeros). */
std::string image_perceptual_hash(const Picture& picture);

/**
 * Separable triangle-filter resize of RGBA pixels, each channel on its own (alpha is not premultiplied):
 * vertical pass then horizontal pass in double precision, rounded (floor(v + 0.5), clamped) at the end.
 */
Picture resize_triangle(const Picture& picture, std::uint32_t width, std::uint32_t height);

/** PNG of the picture scaled to the largest size that fits a square of `size` pixels; none on failure. */
std::optional<shell::Bytes> png_thumbnail(const Picture& picture, std::uint32_t size);

/** The whole picture as PNG. */
Result<shell::Bytes> encode_png(const Picture& picture);

/** 96x96 RGB with alpha multiplied in (27,648 bytes), of the upright picture; none when it cannot be decoded. */
std::optional<shell::Bytes> image_fingerprint_of_bytes(std::span<const std::uint8_t> bytes);

/** The pixel hash of a picture file's stored pixels (no orientation); none when it cannot be decoded. */
std::optional<std::string> image_pixel_hash_of_bytes(std::span<const std::uint8_t> bytes);

// ---- Snapshot reader -------------------------------------------------------------------------------

/**
 * The four reads the snapshot reader needs, each able to fail (none). `begin` starts a new snapshot
 * (a source may cache what the clipboard offers until the next one). Used by one thread at a time.
 */
class SnapshotSource {
 public:
  virtual ~SnapshotSource() = default;
  virtual void begin() {}
  /** The owner marked its content as a secret (the password managers' hint); false when it did not say. */
  virtual bool marked_secret() { return false; }
  /** The copied files' paths as raw bytes, or none. */
  virtual std::optional<std::vector<std::string>> file_list() = 0;
  virtual std::optional<std::string> text() = 0;
  virtual std::optional<std::string> html() = 0;
  virtual std::optional<Picture> image() = 0;
};

struct Captured {
  CapturePayload payload;
  std::string signature;
};
struct SamePicture {};
struct Unchanged {};
/** New content its owner marked as a secret: only its signature and the focused application are kept. */
struct MarkedSecret {
  std::string signature;
  std::optional<std::string> source_app;
};
using SnapshotOutcome = std::variant<Captured, SamePicture, Unchanged, MarkedSecret>;

/**
 * Decides which flavour of the clipboard content is captured: a file list (or the one picture file it
 * names), rich text, plain text or a bitmap. Never fails; unreadable flavours count as absent. New
 * content the owner marked as a secret gives `MarkedSecret` instead of a payload.
 * `foreground_app` names `sourceApp` (none when not given). Runs on the capture thread.
 */
SnapshotOutcome read_clipboard_snapshot(SnapshotSource& source, const std::optional<std::string>& previous_pixel_hash,
                                        const std::optional<std::string>& previous_signature,
                                        const std::function<std::optional<std::string>()>& foreground_app = {});

/** Whether HTML shows any text (comments, head, style, title, script, template and tags excluded). */
bool html_has_visible_text(std::string_view html);

// ---- The X11 clipboard -------------------------------------------------------------------------------

/**
 * A reading handle on the X11 CLIPBOARD selection with its own connection and window. Reads wait at most
 * a second for the owner to answer and for each INCR chunk, at most 5 s for a whole snapshot (from
 * `begin`) or a single `read`, and stop at 128 MiB; a new owner of the selection ends a read at once.
 * A read abandoned so is logged, and its owner is not asked again until the next snapshot. A stop
 * requested through the token given to `open` ends a read at once. One thread at a time.
 */
class X11Clipboard final : public SnapshotSource {
 public:
  /** Opens the default display; error: the reason (no display, no window). */
  static Result<std::unique_ptr<X11Clipboard>> open(std::stop_token stop = {});
  ~X11Clipboard() override;
  X11Clipboard(const X11Clipboard&) = delete;
  X11Clipboard& operator=(const X11Clipboard&) = delete;

  void begin() override;
  /** The owner offers "x-kde-passwordManagerHint" and it reads "secret" (or cannot be read). */
  bool marked_secret() override;
  std::optional<std::vector<std::string>> file_list() override;
  std::optional<std::string> text() override;
  std::optional<std::string> html() override;
  std::optional<Picture> image() override;

  /** The targets the owner offers. */
  Result<std::vector<std::string>> targets();
  /** The raw bytes of one target, INCR transfers included. */
  Result<shell::Bytes> read(const std::string& target);

 private:
  struct Impl;
  explicit X11Clipboard(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// ---- Writes ------------------------------------------------------------------------------------------------

/** The text in Latin-1, for the old STRING target: each character it lacks, and each byte that is not UTF-8, becomes
 * "?". */
std::string latin1_text(std::string_view text);

/**
 * Puts the text (and the HTML with the text as its plain alternative) on the clipboard, then marks
 * "html" over the HTML and "text" over the text as self-writes. Errors: "Clipboard unavailable: …",
 * "Clipboard write failed: …".
 */
Status write_clipboard_flavors(ClipboardState& state, const std::string& text, const std::optional<std::string>& html);
Status copy_text(ClipboardState& state, const std::string& text, const std::optional<std::string>& html);

/**
 * Puts the text on the PRIMARY selection too, for a terminal whose paste key pastes that one. No
 * self-write mark: capture reads only CLIPBOARD. Errors as `write_clipboard_flavors`.
 */
Status write_primary_text(ClipboardState& state, const std::string& text);

/**
 * Puts the picture of a base64 data URL on the clipboard, turned upright, and marks "image" over its
 * difference hash and dimensions. Errors as the write texts of the paste commands. Blocking pool.
 */
Status set_clipboard_image(ClipboardState& state, std::string_view data_url);

/** The clipboard's current text, or none. Blocks for at most 5 s; the blocking pool. */
std::optional<std::string> read_clipboard_text();

// ---- The focused application ------------------------------------------------------------------------------

/**
 * The application that has the keyboard focus, as the X server knows it: the class in WM_CLASS of the
 * root's _NET_ACTIVE_WINDOW (else of the input focus), else the process name of its _NET_WM_PID when it
 * runs on this machine. Exactly as found, never normalised; none when nothing (valid UTF-8) is found or
 * there is no display. Opens a connection of its own for the call.
 */
std::optional<std::string> foreground_app();

/** The class of a WM_CLASS property's bytes: its last piece that is not blank; none when there is none. */
std::optional<std::string> class_of_wm_class(std::string_view bytes);

// ---- Paste into the application behind
// -------------------------------------------------------------------------------

inline constexpr const char* kPasteUnavailable =
    "Copied to the clipboard, but automatic paste is unavailable. Press Ctrl+V in the target app.";

/** The key that pastes into an application. */
enum class PasteKey { ControlV, ControlShiftV, ShiftInsert };

/**
 * An application identifier's key, as smart paste compares it: the last path segment (after "/" or
 * "\\") without a trailing ".exe" or ".app" (any case), trimmed and lower-cased; none when that is empty.
 */
std::optional<std::string> app_key(std::string_view identifier);

/**
 * The paste key of a terminal application (by its key): Shift+Insert for xterm and the rxvt family, which
 * paste PRIMARY with it; Ctrl+Shift+V for every other terminal smart paste knows; none for an application
 * that is not a terminal, or no application.
 */
std::optional<PasteKey> terminal_paste_key(const std::optional<std::string>& app);

/** `terminal_paste_key`, else Ctrl+V. */
PasteKey paste_key_for(const std::optional<std::string>& app);

/** "Ctrl+V", "Ctrl+Shift+V" or "Shift+Insert". */
const char* paste_key_label(PasteKey key);

/**
 * The paste key through XTEST to the focused window (Ctrl+V: Control down, "v", Control up; the others
 * alike with their modifiers); true when every step was sent. False at once under Wayland.
 */
bool send_paste(PasteKey key = PasteKey::ControlV);
/** Whether a Control, Shift, Alt or Super key is down on the keyboard now; false when it cannot be told. */
bool modifiers_held();
/** `count` presses of the Left arrow key. */
void send_left(std::uint32_t count);

/** What a paste needs from the windows and the keyboard; `app_paste_hooks` wires the real ones. */
struct PasteHooks {
  bool wayland = false;
  /** Runs a job on the event-loop thread; false when it could not be posted. */
  std::function<bool(std::function<void()>)> post_to_main;
  /** The job that gets the program's windows out of the way (event-loop thread). */
  std::function<void()> hide_windows;
  /** Whether the calling window has the keyboard focus; none when the question failed. Blocking pool. */
  std::function<std::optional<bool>()> caller_focused;
  /** The application that has the focus once the windows stepped aside; none when unknown. Optional. */
  std::function<std::optional<std::string>()> focused_app;
  /** Puts the pasted text on PRIMARY too, for a terminal that pastes that; false when it failed. Optional. */
  std::function<bool()> share_with_primary;
  std::function<bool(PasteKey)> send_paste;
  std::function<void(std::uint32_t)> send_left;
};

/**
 * Hides the windows, waits up to 600 ms for the focus to leave the caller, then types the paste key of the
 * focused application (its terminal's key in a terminal, else Ctrl+V; PRIMARY shared first for Shift+Insert)
 * and the Left presses.
 */
bool paste_into_app_behind(const PasteHooks& hooks, std::uint32_t offset);

/** The real hooks: the strip and, for a call from the main window, the main window step aside. */
PasteHooks app_paste_hooks(shell::Application& app, windows::Presentation& presentation, strip::StripState& strip,
                           const std::string& window_label);

}  // namespace vondo::clipboard
