/*
 * Turns a Recording into one buffer of bytes and back, and folds a content folder into a 64-bit
 * hash. WriteRecording collects everything in a Writer, calls WriteEvent for each event in turn
 * and appends the checksum last. ReadRecording checks size, magic, version and checksum in that
 * order, and only then lets a Reader walk the fields. The kind byte is all that tells what follows
 * in an event, so WriteEvent and ReadEvent must handle the same fields in the same order.
 */
#include "game/replay/match_recording.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <span>
#include <system_error>
#include <vector>

#include "net/callbacks.h"

namespace Sources::Replay {

namespace fs = std::filesystem;

namespace {

// There is no terminating zero, so sizeof gives exactly the eight bytes written and compared.
constexpr char kMagic[8] = {'O', 'R', 'E', 'B', 'R', 'E', 'P', 'L'};
// Bounds on what a file may hold: about nine hours of a 60 Hz match with a few events per tick.
constexpr uint32_t kMaxEvents = 20'000'000;
constexpr uint32_t kMaxPlayersPerTick = 16;
// ReadRecording enforces these bounds; lowering one makes it refuse existing files that hold
// longer values.
constexpr uint32_t kMaxCallBytes = 4096;
constexpr uint32_t kMaxDataBytes = 64 * 1024;
constexpr uint32_t kMaxEndStateBytes = 1 << 20;
constexpr uintmax_t kMaxFileBytes = 2ull << 30;

// Passing an earlier result as h continues that hash: hashing A and then B this way equals hashing
// A and B joined. Empty input returns h unchanged.
uint64_t Fnv1a(std::span<const uint8_t> bytes, uint64_t h = 0xcbf29ce484222325ull) {
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ull;
  }
  return h;
}

class Writer {
 public:
  std::vector<uint8_t> out;
  void U8(uint8_t v) { out.push_back(v); }
  void U32(uint32_t v) {
    // Shifting puts the low byte first whatever the machine's own byte order: 0x01020304 goes out
    // as 04 03 02 01.
    for (int i = 0; i < 4; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void U64(uint64_t v) {
    for (int i = 0; i < 8; ++i) U8(static_cast<uint8_t>(v >> (8 * i)));
  }
  void I32(int32_t v) { U32(static_cast<uint32_t>(v)); }
  // The bit pattern is stored, not a rounded text form, so a finite value reads back exactly.
  void F64(double v) { U64(std::bit_cast<uint64_t>(v)); }
  // The length goes first as a u32, so three bytes take seven in the file; Reader::Bytes relies on
  // that prefix.
  void Bytes(std::span<const uint8_t> b) {
    U32(static_cast<uint32_t>(b.size()));
    out.insert(out.end(), b.begin(), b.end());
  }
};

// Each read fails once one has; the first failure is the one reported.
class Reader {
 public:
  explicit Reader(std::span<const uint8_t> data) : _data(data) {}
  std::string error;

  // The result is false in every case, so a check can be written as "condition || Fail(why)" and
  // returned directly.
  bool Fail(std::string why) {
    if (error.empty()) error = std::move(why);
    return false;
  }
  bool U8(uint8_t& v) {
    if (!Need(1)) return false;
    v = _data[_pos++];
    return true;
  }
  bool U32(uint32_t& v) {
    if (!Need(4)) return false;
    v = 0;
    // The cast comes before the shift because a byte would otherwise be promoted to a signed int,
    // and one of 128 or more would reach the sign bit at a shift of 24.
    for (int i = 0; i < 4; ++i) v |= static_cast<uint32_t>(_data[_pos + i]) << (8 * i);
    _pos += 4;
    return true;
  }
  bool U64(uint64_t& v) {
    if (!Need(8)) return false;
    v = 0;
    // Without the 64-bit cast the shifts by 32 and more would be undefined.
    for (int i = 0; i < 8; ++i) v |= static_cast<uint64_t>(_data[_pos + i]) << (8 * i);
    _pos += 8;
    return true;
  }
  bool I32(int32_t& v) {
    uint32_t u = 0;
    if (!U32(u)) return false;
    v = static_cast<int32_t>(u);
    return true;
  }
  bool F64(double& v, const char* what) {
    uint64_t u = 0;
    if (!U64(u)) return false;
    v = std::bit_cast<double>(u);
    // v is already assigned when this check fails, so callers must go by the result. For fields
    // with no range check of their own, such as a view lag, this is the only test of the value.
    return std::isfinite(v) || Fail(std::string(what) + " is not a finite number");
  }
  bool Bool(bool& v, const char* what) {
    uint8_t b = 0;
    if (!U8(b)) return false;
    if (b > 1) return Fail(std::string(what) + " is not a flag");
    v = b == 1;
    return true;
  }
  // The limit itself is allowed: with a limit of 16, a count of 16 passes and 17 is refused.
  bool Count(uint32_t limit, uint32_t& n, const char* what) {
    if (!U32(n)) return false;
    return n <= limit || Fail(std::string(what) + " exceeds its bound of " + std::to_string(limit));
  }
  bool Bytes(uint32_t limit, std::vector<uint8_t>& v, const char* what) {
    uint32_t n = 0;
    // Both tests come before the copy, so a false length can neither cause a large allocation nor
    // run past the data.
    if (!Count(limit, n, what) || !Need(n)) return false;
    v.assign(_data.begin() + static_cast<std::ptrdiff_t>(_pos), _data.begin() + static_cast<std::ptrdiff_t>(_pos + n));
    _pos += n;
    return true;
  }
  size_t Left() const { return _data.size() - _pos; }

 private:
  bool Need(size_t n) {
    // This test makes a failure stick: later reads are refused even if enough bytes remain.
    if (!error.empty()) return false;
    // Comparing n with what is left avoids the sum _pos + n, which could overflow.
    if (n > Left()) return Fail("the file is truncated");
    return true;
  }
  std::span<const uint8_t> _data;
  size_t _pos = 0;
};

using Kind = net::RecordedEvent::Kind;

void WriteEvent(Writer& w, const net::RecordedEvent& e) {
  w.U8(static_cast<uint8_t>(e.kind));
  switch (e.kind) {
    case Kind::Frame:
      w.F64(e.dt);
      return;
    case Kind::Play:
      // In this event dt holds the fixed-step phase, not a frame's duration, which is why
      // ReadEvent gives it a different range.
      w.F64(e.dt);
      w.F64(e.gameTime);
      w.F64(e.realTime);
      return;
    case Kind::Check:
      w.U32(e.tick);
      w.F64(e.gameTime);
      w.Bytes(e.bytes);
      return;
    case Kind::Join:
    case Kind::Leave:
      w.I32(e.slot);
      return;
    case Kind::Call:
      w.I32(e.slot);
      w.U8(e.afterUpdate ? 1 : 0);
      w.U32(e.object);
      w.U8(e.component);
      w.U8(e.method);
      w.Bytes(e.bytes);
      return;
    case Kind::Data:
      w.I32(e.slot);
      w.Bytes(e.bytes);
      return;
    case Kind::Tick:
      w.U32(static_cast<uint32_t>(e.inputs.size()));
      for (const net::RecordedInput& in : e.inputs) {
        w.I32(in.slot);
        // Bit 0 is present and bit 1 is hasViewLag, so an input with both is stored as 3. The
        // bytes and the view lag follow even when their flags are clear, and the reader expects
        // them.
        w.U8(static_cast<uint8_t>((in.present ? 1 : 0) | (in.hasViewLag ? 2 : 0)));
        w.Bytes(in.bytes);
        w.F64(in.viewLag);
      }
      return;
  }
}

bool ReadEvent(Reader& r, net::RecordedEvent& e) {
  uint8_t kind = 0;
  if (!r.U8(kind)) return false;
  // Checked before the cast, so the switch below never works on a number outside the known range.
  if (kind >= net::RecordedEvent::kKindCount) return r.Fail("an event of unknown kind " + std::to_string(kind));
  e.kind = static_cast<Kind>(kind);
  switch (e.kind) {
    case Kind::Frame:
      if (!r.F64(e.dt, "a frame's time")) return false;
      return (e.dt >= 0.0 && e.dt <= 10.0) || r.Fail("a frame's time is out of range");
    case Kind::Play:
      if (!r.F64(e.dt, "the fixed-step phase") || !r.F64(e.gameTime, "the game time") ||
          !r.F64(e.realTime, "the real time"))
        return false;
      // The world's fixed-step accumulator may sit a rounding error below zero.
      return (e.dt >= -1e-6 && e.dt <= 1.0 && e.gameTime >= 0.0 && e.realTime >= 0.0) ||
             r.Fail("the entry into play's clocks are out of range");
    case Kind::Check:
      return r.U32(e.tick) && r.F64(e.gameTime, "a check's game time") &&
             r.Bytes(static_cast<uint32_t>(net::kMaxStateDigestBytes), e.bytes, "a state digest");
    case Kind::Join:
    case Kind::Leave:
      return r.I32(e.slot);
    case Kind::Call:
      return r.I32(e.slot) && r.Bool(e.afterUpdate, "a call's phase") && r.U32(e.object) && r.U8(e.component) &&
             r.U8(e.method) && r.Bytes(kMaxCallBytes, e.bytes, "a call's arguments");
    case Kind::Data:
      return r.I32(e.slot) && r.Bytes(kMaxDataBytes, e.bytes, "reliable data");
    case Kind::Tick: {
      uint32_t n = 0;
      if (!r.Count(kMaxPlayersPerTick, n, "a tick's players")) return false;
      // n is at most kMaxPlayersPerTick here, so a corrupt count cannot make this resize large.
      e.inputs.resize(n);
      for (net::RecordedInput& in : e.inputs) {
        uint8_t flags = 0;
        if (!r.I32(in.slot) || !r.U8(flags)) return false;
        if (flags > 3) return r.Fail("a tick input's flags are not valid");
        in.present = (flags & 1) != 0;
        in.hasViewLag = (flags & 2) != 0;
        if (!r.Bytes(static_cast<uint32_t>(net::kMaxInputRecordBytes), in.bytes, "a tick input") ||
            !r.F64(in.viewLag, "a view lag"))
          return false;
      }
      return true;
    }
  }
  // Reached only if a kind below kKindCount has no case above; a new kind needs one both here and
  // in WriteEvent.
  return false;
}

}  // namespace

std::optional<uint64_t> ContentHash(const fs::path& dir, std::string& error) {
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) {
    error = "the content folder " + dir.string() + " cannot be read";
    return std::nullopt;
  }
  std::vector<std::string> files;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    // generic_string separates folders with '/' on every platform, so names and their sorted order
    // do not depend on the system.
    if (it->is_regular_file(ec)) files.push_back(fs::relative(it->path(), dir, ec).generic_string());
  }
  if (ec) {
    error = "the content folder " + dir.string() + " cannot be listed: " + ec.message();
    return std::nullopt;
  }
  // Directory iteration has no specified order, and the hash depends on the order of the files.
  std::sort(files.begin(), files.end());
  // The same start as Fnv1a's default, carried on from file to file; a folder without regular
  // files hashes to this value.
  uint64_t h = 0xcbf29ce484222325ull;
  std::vector<uint8_t> bytes;
  for (const std::string& name : files) {
    std::ifstream in(dir / name, std::ios::binary);
    if (!in) {
      error = "cannot read " + (dir / name).string();
      return std::nullopt;
    }
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    // The path, its length and the bytes' length keep file boundaries apart.
    Writer w;
    // Without the lengths, a file "a" holding "bc" and a file "ab" holding "c" would feed in the
    // same bytes.
    w.Bytes({reinterpret_cast<const uint8_t*>(name.data()), name.size()});
    w.U64(bytes.size());
    h = Fnv1a(w.out, h);
    h = Fnv1a(bytes, h);
  }
  return h;
}

bool WriteRecording(const fs::path& file, const Recording& recording, std::string& error) {
  Writer w;
  w.out.insert(w.out.end(), std::begin(kMagic), std::end(kMagic));
  w.U32(kFormatVersion);
  const RecordingHeader& h = recording.header;
  w.U64(h.contentHash);
  w.U64(recording.stream.seed);
  w.I32(h.level);
  w.I32(h.tickRate);
  w.U8(h.singlePlayer ? 1 : 0);
  w.F64(h.botWaitSeconds);
  w.U32(static_cast<uint32_t>(recording.stream.events.size()));
  for (const net::RecordedEvent& e : recording.stream.events) WriteEvent(w, e);
  const std::string end = recording.end.dump();
  w.Bytes({reinterpret_cast<const uint8_t*>(end.data()), end.size()});
  // The argument is evaluated before U64 appends anything, so the checksum does not cover itself.
  w.U64(Fnv1a(w.out));
  // Written beside it and renamed, so a reader never sees half a file.
  const fs::path partial = file.string() + ".partial";
  {
    // The enclosing block closes the stream before the rename, which Windows may refuse while the
    // file is open.
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(w.out.data()), static_cast<std::streamsize>(w.out.size()));
    // A failed open or write leaves the stream in a failed state, so this one test reports those
    // as well as a failed flush.
    if (!out.flush()) {
      error = "cannot write " + partial.string();
      return false;
    }
  }
  std::error_code ec;
  fs::rename(partial, file, ec);
  if (ec) {
    error = "cannot move the recording to " + file.string() + ": " + ec.message();
    return false;
  }
  return true;
}

bool ReadRecording(const fs::path& file, Recording& recording, std::string& error) {
  std::error_code ec;
  // The size is asked first so that an oversized file is refused before it is loaded into memory.
  const uintmax_t size = fs::file_size(file, ec);
  if (ec) {
    error = "cannot read " + file.string() + ": " + ec.message();
    return false;
  }
  if (size > kMaxFileBytes) {
    error = file.string() + " is too large for a recording";
    return false;
  }
  std::ifstream in(file, std::ios::binary);
  std::vector<uint8_t> data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto refuse = [&](const std::string& why) {
    error = file.string() + " is not a recording this build can play: " + why;
    return false;
  };
  // The least size is 8 + 4 + 8 = 20 bytes. It is tested before memcmp and before the subtraction
  // below, which both depend on it.
  if (data.size() < sizeof kMagic + 4 + 8 || std::memcmp(data.data(), kMagic, sizeof kMagic) != 0)
    return refuse("it does not start as a recording does");
  // For a file of 100 bytes body is 92: the checksum sits at 92 to 99, and r gets the 84 bytes
  // from 8 to 91.
  const size_t body = data.size() - 8;
  Reader tail(std::span<const uint8_t>(data).subspan(body));
  uint64_t sum = 0;
  tail.U64(sum);
  Reader r(std::span<const uint8_t>(data).subspan(sizeof kMagic, body - sizeof kMagic));
  uint32_t version = 0;
  r.U32(version);
  // Tested ahead of the checksum, so a file in another format is refused by its version number and
  // not as corrupt.
  if (version != kFormatVersion)
    return refuse("format version " + std::to_string(version) + ", this build reads " + std::to_string(kFormatVersion));
  if (sum != Fnv1a(std::span<const uint8_t>(data).first(body))) return refuse("it is truncated or corrupt (checksum)");
  // Filled apart from the caller's recording, which stays untouched on every refusal.
  Recording out;
  RecordingHeader& h = out.header;
  uint32_t events = 0;
  // The results of these reads can be ignored: after a failure the rest do nothing, and the error
  // test below catches the first one.
  r.U64(h.contentHash);
  r.U64(out.stream.seed);
  r.I32(h.level);
  r.I32(h.tickRate);
  r.Bool(h.singlePlayer, "the mode");
  r.F64(h.botWaitSeconds, "the bot wait");
  r.Count(kMaxEvents, events, "the event count");
  if (!r.error.empty()) return refuse(r.error);
  if (h.tickRate < 1 || h.tickRate > 1000) return refuse("the tick rate is out of range");
  // Each event takes at least two bytes: never reserve more than the file can hold.
  out.stream.events.reserve(std::min<size_t>(events, r.Left() / 2));
  for (uint32_t i = 0; i < events; ++i) {
    net::RecordedEvent e;
    if (!ReadEvent(r, e)) return refuse(r.error);
    out.stream.events.push_back(std::move(e));
  }
  std::vector<uint8_t> end;
  if (!r.Bytes(kMaxEndStateBytes, end, "the end state")) return refuse(r.error);
  // Leftover bytes mean the counts and lengths do not describe the whole body.
  if (r.Left() != 0) return refuse("bytes follow the end state");
  // The final false turns exceptions off, so bad JSON comes back as a discarded value.
  out.end = nlohmann::json::parse(end.begin(), end.end(), nullptr, false);
  if (out.end.is_discarded() || !out.end.is_object()) return refuse("the end state is not a JSON object");
  recording = std::move(out);
  return true;
}

}  // namespace Sources::Replay
