/*
 * Turns a sync result into a text table, CSV or JSON. The three entry points only read the result:
 * each builds one string, and pairs are looked up by frame index in each side's numbers. Missing
 * readings and partners are shown as a dash in the table, left empty in the CSV and written as
 * null in the JSON. Flags such as rateKnown, known and driftKnown have to be tested before the
 * fields they cover are printed.
 */
#include "tools/sync/sync_report.h"

#include <cmath>
#include <cstdio>
#include <utility>

#include "base/json_text.h"

namespace {

// The format must hold exactly one conversion for a double, which is why whole numbers are printed
// with "%04.0f" further down. Output longer than 63 characters is cut.
std::string Format(const char* format, double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, format, value);
  return buffer;
}

std::string Integer(long long value) {
  return std::to_string(value);
}

// The first and last numbers read, as "0123".."0456", or "-".
std::string Span(const SyncSide& side) {
  int first = -1, last = -1;
  for (int n : side.numbers) {
    if (n < 0) continue;
    // These are the first and last in recording order, not the smallest and largest: readings
    // 9990, unread, 9999, 5 give "9990..0005".
    if (first < 0) first = n;
    last = n;
  }
  if (first < 0) return "-";
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%04d..%04d", first, last);
  return buffer;
}

std::string JsonNumber(double value) {
  // JSON has no NaN or infinity; other values keep six significant digits, so 59.940060 becomes
  // 59.9401.
  if (!std::isfinite(value)) return "null";
  return Format("%.6g", value);
}

// The simplest ratio of the two rates the drift is measured against, as
// "right/left" frames.
std::string Ratio(const PairingSummary& p) {
  return Integer(p.ratioRight) + "/" + Integer(p.ratioLeft);
}

std::string SideJson(const SyncSide& side) {
  const SideAnalysis& a = side.analysis;
  std::string out = "{\"file\":" + JsonString(side.file) + ",\"frames\":" + Integer(a.frames) +
                    ",\"frames_read\":" + Integer(a.framesRead) +
                    ",\"capture_fps\":" + (a.rateKnown ? JsonNumber(a.framesPerSecond) : "null") +
                    ",\"ms_per_frame\":" + (a.rateKnown ? JsonNumber(a.msPerFrame) : "null") +
                    ",\"file_fps\":" +
                    (side.fileFramesPerSecond > 0 ? JsonNumber(side.fileFramesPerSecond) : "null") +
                    ",\"duplicated_frames\":[";
  // The comma goes before each element but the first, so an empty list stays "[]".
  for (size_t i = 0; i < a.duplicates.size(); ++i)
    out += (i ? "," : "") + Integer(a.duplicates[i]);
  out += "],\"dropped_frames\":" + Integer(a.droppedFrames) + ",\"drops\":[";
  for (size_t i = 0; i < a.drops.size(); ++i) {
    out += (i ? "," : "") + std::string("{\"after_frame\":") + Integer(a.drops[i].afterFrame) +
           ",\"missing\":" + Integer(a.drops[i].missing) +
           ",\"before_frame\":" + Integer(a.drops[i].beforeFrame) +
           ",\"exact\":" + (a.drops[i].exact ? "true" : "false") + "}";
  }
  // The camera's clock: the rate's 95 % half-width, the period, the
  // exposure's length, and what the readings were.
  const CameraClock& c = a.clock;
  // The rate is 1000 / period, so a small period error e moves it by about 1000 * e / period
  // squared: 0.01 ms on a 20 ms period is 0.025 fps. Without a known clock the NaN avoids the
  // division and is written as null.
  const double fpsError95 =
      c.known ? 1000 * c.periodError95Ms / (c.periodMs * c.periodMs) : std::nan("");
  out += "],\"capture_fps_error95\":" + JsonNumber(fpsError95) +
         ",\"period_ms\":" + (c.known ? JsonNumber(c.periodMs) : "null") +
         ",\"period_sd_ms\":" + (c.known ? JsonNumber(c.periodSdMs) : "null") +
         ",\"exposure_length_ms\":" + (c.known ? JsonNumber(c.exposureMs) : "null") +
         ",\"exposure_length_sd_ms\":" + (c.known ? JsonNumber(c.exposureSdMs) : "null") +
         ",\"frames_single\":" + Integer(c.framesSingle) +
         ",\"frames_blended\":" + Integer(c.framesBlended) + ",\"withdrawn_frames\":[";
  for (size_t i = 0; i < c.inconsistent.size(); ++i)
    out += (i ? "," : "") + Integer(c.inconsistent[i]);
  out += "],\"exposure_ms\":[";
  // A frame the clock does not place holds NaN and comes out as null, so positions in the list
  // stay frame numbers.
  for (size_t i = 0; i < a.frameMs.size(); ++i)
    out += (i ? "," : "") + JsonNumber(a.frameMs[i]);
  out += "],\"numbers\":[";
  for (size_t i = 0; i < side.numbers.size(); ++i)
    out += (i ? "," : "") + (side.numbers[i] < 0 ? std::string("null") : Integer(side.numbers[i]));
  // A blended frame: the number after the tick and the share of the
  // exposure after it; null for the others.
  out += "],\"next_numbers\":[";
  for (size_t i = 0; i < side.observations.size(); ++i) {
    const FrameObservation& o = side.observations[i];
    const bool blend = o.kind == FrameObservation::Kind::kBlend;
    out += (i ? "," : "") + (blend ? Integer(o.nextNumber) : std::string("null"));
  }
  out += "],\"shares\":[";
  for (size_t i = 0; i < side.observations.size(); ++i) {
    const FrameObservation& o = side.observations[i];
    const bool blend = o.kind == FrameObservation::Kind::kBlend;
    out += (i ? "," : "") + (blend ? JsonNumber(o.share) : std::string("null"));
  }
  return out + "]}";
}

std::string SideRow(const char* name, const SyncSide& side) {
  const SideAnalysis& a = side.analysis;
  char buffer[256];
  // The widths have to match the heading line in FormatSyncTable. The temporary strings behind the
  // c_str() pointers live until this statement ends, so they are valid for the call but must not
  // be kept.
  std::snprintf(
      buffer, sizeof buffer, "%-6s %7d %7d  %-11s %11s %9s %11d %8d\n", name, a.frames,
      a.framesRead, Span(side).c_str(),
      a.rateKnown ? Format("%.2f", a.framesPerSecond).c_str() : "-",
      side.fileFramesPerSecond > 0 ? Format("%.2f", side.fileFramesPerSecond).c_str() : "-",
      static_cast<int>(a.duplicates.size()), a.droppedFrames);
  return buffer;
}

}  // namespace

std::string FormatSyncTable(const SyncResult& result, bool perFrame) {
  std::string out = "left:  " + result.left.file + "\nright: " + result.right.file +
                    "\ndigit pictures: " + result.digitSource + "\n\n";
  out += "side    frames    read  numbers     capture fps  file fps  duplicated  dropped\n";
  out += SideRow("left", result.left);
  out += SideRow("right", result.right);
  const PairingSummary& p = result.pairing;
  char buffer[256];
  std::snprintf(buffer, sizeof buffer, "\npaired: %d of %d left frames\n", p.paired,
                result.left.analysis.frames);
  out += buffer;
  // With no pairs there is no offset to describe, so the line is left out.
  if (p.paired > 0) {
    std::snprintf(buffer, sizeof buffer,
                  "offset right - left: median %.1f ms, MAD %.1f ms, 5%%..95%% %.1f..%.1f ms\n",
                  p.medianMs, p.madMs, p.p5Ms, p.p95Ms);
    out += buffer;
  }
  for (const auto& [name, side] :
       {std::pair<const char*, const SyncSide*>{"left", &result.left}, {"right", &result.right}}) {
    const CameraClock& c = side->analysis.clock;
    // A side without a fitted clock gets no line, which also keeps the division below away from an
    // unset period.
    if (!c.known) continue;
    const double fpsError95 = 1000 * c.periodError95Ms / (c.periodMs * c.periodMs);
    std::snprintf(buffer, sizeof buffer,
                  "%s clock: %.3f +- %.3f fps (95%%), exposure %.1f +- %.1f ms%s, %d single and "
                  "%d blended readings\n",
                  name, c.FramesPerSecond(), fpsError95, c.exposureMs, c.exposureSdMs,
                  c.exposureFromBlends ? "" : " (bounded by the singles)", c.framesSingle,
                  c.framesBlended);
    out += buffer;
  }
  if (p.driftKnown) {
    std::snprintf(buffer, sizeof buffer,
                  "drift right against left: %+.0f +- %.0f ppm from %s, %+.1f ms over the "
                  "recording\n",
                  p.driftPpm, p.driftSdPpm, Ratio(p).c_str(), p.offsetChangeMs);
    out += buffer;
  }
  if (perFrame) {
    out += "\nleft frame  number  right frame  number  offset ms\n";
    for (const FramePair& pair : p.pairs) {
      // pair.left indexes numbers directly, so the left side needs an entry for every frame the
      // pairs name.
      const int ln = result.left.numbers[pair.left];
      const bool paired = pair.right >= 0;
      // Pairing goes by exposure time, so a right frame can be paired although its number was not
      // read; it then shows its frame index with a dash for the number.
      const int rn = paired ? result.right.numbers[pair.right] : -1;
      // The number is padded to four digits, 42 as "0042"; the offset is rounded to whole
      // milliseconds.
      std::snprintf(buffer, sizeof buffer, "%10d  %6s  %11s  %6s  %9s\n", pair.left,
                    ln < 0 ? "-" : Format("%04.0f", ln).c_str(),
                    paired ? Integer(pair.right).c_str() : "-",
                    rn >= 0 ? Format("%04.0f", rn).c_str() : "-",
                    paired ? Format("%.0f", pair.offsetMs).c_str() : "-");
      out += buffer;
    }
  }
  return out;
}

std::string FormatSyncCsv(const SyncResult& result) {
  std::string out = "left_frame,left_number,right_frame,right_number,offset_ms\n";
  for (const FramePair& pair : result.pairing.pairs) {
    const int ln = result.left.numbers[pair.left];
    // Numbers are not padded here, 42 staying "42", and an unread one leaves its field empty.
    out += Integer(pair.left) + "," + (ln < 0 ? "" : Integer(ln)) + ",";
    if (pair.right >= 0) {
      const int rn = result.right.numbers[pair.right];
      out += Integer(pair.right) + "," + (rn < 0 ? "" : Integer(rn)) + "," +
             Format("%.0f", pair.offsetMs);
    } else {
      // Two commas complete the five fields: left frame 12 reading 345 without a partner gives
      // "12,345,,,".
      out += ",,";
    }
    out += "\n";
  }
  return out;
}

std::string FormatSyncJson(const SyncResult& result) {
  const PairingSummary& p = result.pairing;
  // The offset statistics are null without a pair and the drift fields null unless driftKnown, so
  // that the defaults of 0 and 1/1 are not taken for measurements.
  std::string out =
      "{\"digit_pictures\":" + JsonString(result.digitSource) +
      ",\n\"left\":" + SideJson(result.left) + ",\n\"right\":" + SideJson(result.right) +
      ",\n\"pairing\":{\"paired\":" + Integer(p.paired) +
      ",\"median_ms\":" + (p.paired ? JsonNumber(p.medianMs) : "null") +
      ",\"mad_ms\":" + (p.paired ? JsonNumber(p.madMs) : "null") +
      ",\"p5_ms\":" + (p.paired ? JsonNumber(p.p5Ms) : "null") +
      ",\"p95_ms\":" + (p.paired ? JsonNumber(p.p95Ms) : "null") +
      ",\"drift_ppm\":" + (p.driftKnown ? JsonNumber(p.driftPpm) : "null") +
      ",\"drift_sd_ppm\":" + (p.driftKnown ? JsonNumber(p.driftSdPpm) : "null") +
      ",\"nominal_ratio\":" + (p.driftKnown ? JsonString(Ratio(p)) : "null") +
      ",\"offset_change_ms\":" + (p.driftKnown ? JsonNumber(p.offsetChangeMs) : "null") +
      "},\n\"pairs\":[";
  for (size_t i = 0; i < p.pairs.size(); ++i) {
    const FramePair& pair = p.pairs[i];
    const int ln = result.left.numbers[pair.left];
    // Each pair starts on its own line, the comma closing the one before.
    out += i ? ",\n" : "\n";
    out += "{\"left_frame\":" + Integer(pair.left) +
           ",\"left_number\":" + (ln < 0 ? std::string("null") : Integer(ln));
    if (pair.right >= 0) {
      const int rn = result.right.numbers[pair.right];
      out += ",\"right_frame\":" + Integer(pair.right) +
             ",\"right_number\":" + (rn < 0 ? std::string("null") : Integer(rn)) +
             ",\"offset_ms\":" + JsonNumber(pair.offsetMs) + "}";
    } else {
      // An unpaired frame keeps the same keys, so each element has the same shape.
      out += ",\"right_frame\":null,\"right_number\":null,\"offset_ms\":null}";
    }
  }
  return out + "]}\n";
}
