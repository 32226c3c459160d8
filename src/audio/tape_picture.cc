/*
 * Draws, as SVG text, the short stretches of a recording where the reading of a tape failed or was
 * in doubt. PictureWindowsOf picks the stretches from a finished reading, and a TapePicture built
 * on them keeps the samples and bits that fall inside. The windows are fixed at construction and
 * what falls outside them is dropped, so the decoder has to feed its signal after that and before
 * Svg is called. Signals come either through the picture itself, for every window, or through a
 * ProbeOf probe, for the windows with its label. Svg then writes the legend and stacks one Panel
 * for each window.
 */
#include "audio/tape_picture.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <span>

#include "audio/tape_lines.h"

namespace mkrks {
namespace {

// The plot ends at 40 + 920 = 960, which leaves a right margin as wide as the left one.
constexpr double kWidth = 1000;
constexpr double kLeft = 40;
constexpr double kPlotWidth = 920;
// Panel places everything at fixed offsets from its top, the lowest being the times at 231, so a
// smaller height would let panels overlap.
constexpr double kPanelHeight = 240;
constexpr double kLegendHeight = 124;  // the heading and the legend above the panels
constexpr double kTick = 0.005;  // seconds between the times on the axis
constexpr std::size_t kMostPoints = 2000;  // of a panel's signal

/// How many bytes the UTF-8 sequence at `text[at]` takes, where it is one
/// that XML text may hold; 0 where it is not.
std::size_t XmlCharacterAt(const std::string& text, std::size_t at) {
  // Past the end of the text this gives 0, which is no continuation byte, so a sequence cut short
  // is refused without reading beyond the string.
  const auto byte = [&](std::size_t i) {
    return at + i < text.size() ? static_cast<unsigned char>(text[at + i]) : 0u;
  };
  const unsigned lead = byte(0);
  // Tabs and line breaks are refused too, though XML allows them, so they show as \x09 and \x0A.
  if (lead < 0x80) return lead >= 0x20 && lead != 0x7F ? 1 : 0;
  // C0 and C1 could begin nothing but overlong forms, F5 and up lie past the last Unicode
  // character, and 80 to BF are continuation bytes: none of them may lead.
  const std::size_t length = lead >= 0xC2 && lead < 0xE0 ? 2 : lead >= 0xE0 && lead < 0xF0 ? 3
                             : lead >= 0xF0 && lead < 0xF5 ? 4 : 0;
  if (length == 0) return 0;
  // The mask keeps the lead byte's payload: 1F, 0F or 07 for lengths 2, 3 and 4. C3 A9 gives 3,
  // then 3 << 6 | 29 = E9.
  unsigned code = lead & (0x7F >> length);
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(i) & 0xC0) != 0x80) return 0;
    code = code << 6 | (byte(i) & 0x3F);
  }
  // The least code each length may hold, indexed by the length, which refuses overlong forms: E0
  // 80 80 decodes to 0, under 800. The test after it also refuses surrogates, FFFE, FFFF and the
  // control characters 80 to 9F.
  const unsigned least[] = {0, 0, 0x80, 0x800, 0x10000};
  const bool xml = code >= least[length] && code <= 0x10FFFF && (code < 0xD800 || code > 0xDFFF) &&
                   code != 0xFFFE && code != 0xFFFF && (code < 0x80 || code >= 0xA0);
  return xml ? length : 0;
}

/// `text` as XML text: the markup characters as entities, and each byte
/// that is a control character or no part of a UTF-8 character as \xNN.
std::string Escaped(const std::string& text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    const std::size_t length = XmlCharacterAt(text, at);
    // One byte is consumed, not a whole would-be sequence, so a good character right after a stray
    // byte is still found.
    if (length == 0) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "\\x%02X", static_cast<unsigned char>(c));
      out += hex;
      ++at;
      continue;
    }
    // The first byte of a longer sequence matches none of these cases, so the default copies the
    // sequence whole.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.append(text, at, length);
    }
    at += length;
  }
  return out;
}

/// Why a bit is in doubt, as a letter in its span and in words.
struct DoubtShown {
  BitDoubt doubt;
  const char* letter;
  const char* why;
};
// The order matters: Svg puts the first two entries on one legend line and the rest on the next.
// The 14 here is told again in Svg's legend, so the two must change together.
constexpr DoubtShown kDoubtsShown[] = {
    {BitDoubt::kSmallMargin, "M", "its margin under 14"},
    {BitDoubt::kUnlikeEither, "S", "a shape like neither value's (a click, a burst)"},
    {BitDoubt::kFaint, "W", "far weaker than the tape's bits (a fade)"},
    {BitDoubt::kAfterFade, "F", "one of the 3 bits after a fade, the signal not yet back for long"},
    {BitDoubt::kNoNumber, "N", "a sample that was no number"},
};

/// How a bit in doubt for `doubt` is shown; none for a reason not told.
const DoubtShown* ShownDoubt(BitDoubt doubt) {
  // The pointer is into the constant table, so it stays valid. Panel takes null as a bit to shade
  // without a letter.
  for (const DoubtShown& shown : kDoubtsShown) {
    if (shown.doubt == doubt) return &shown;
  }
  return nullptr;
}

/// The legend's words for the letters of `shown`: "M its margin under 14; ...".
std::string DoubtsText(std::span<const DoubtShown> shown) {
  std::string text;
  for (const DoubtShown& doubt : shown) {
    text += (text.empty() ? "" : "; ") + std::string(doubt.letter) + " " + doubt.why;
  }
  return text;
}

// One decimal is enough for coordinates. The decimal mark follows the C locale, and SVG needs it
// to be a point.
std::string Number(double value) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", value);
  return text;
}

std::string Bytes(std::size_t first, std::size_t last) {
  return first == last ? "byte " + std::to_string(first)
                       : "bytes " + std::to_string(first) + "-" + std::to_string(last);
}

}  // namespace

std::vector<PictureWindow> PictureWindowsOf(const ReadTape& tape) {
  const DecodedTape& reading = tape.reading;
  // The floor of 0.5 keeps a speed of zero from dividing by zero and limits a bit to twice its
  // nominal length.
  const double bit = 1 / (kNominalBitRate * std::max(reading.speed, 0.5));
  // The time of a reading of those combined names it.
  const auto of = [](const std::string& label) { return label.empty() ? "" : " of " + label; };
  std::vector<PictureWindow> windows;
  for (std::size_t i = 0; i < std::min(reading.stretch_count, kPicturedStretches); ++i) {
    const DoubtfulStretch& stretch = reading.stretches[i];
    // The labels may be fewer than the stretches; one without a label counts as the tape's own
    // time.
    const std::string label = i < tape.stretch_readings.size() ? tape.stretch_readings[i] : "";
    // 24 bits in all, three bytes' worth, with more after the start of the doubt than before it.
    windows.push_back({stretch.seconds - 6 * bit, stretch.seconds + 18 * bit,
                       Bytes(stretch.first, stretch.last) + " in doubt, from " +
                           RecordingTime(stretch.seconds) + of(label),
                       label});
  }
  // Bits in doubt come before the way the reading ended, which is pictured only where there are
  // none.
  if (!windows.empty()) return windows;
  const std::size_t size = tape.bytes.size();
  switch (reading.ending) {
    case DecodedTape::Ending::kLostSync:
      return {{reading.lost_seconds - 12 * bit, reading.lost_seconds + 12 * bit,
               "sync lost " + BytesRead(size) + ", " + RecordingTime(reading.lost_seconds) +
                   of(tape.lost_reading),
               tape.lost_reading}};
    case DecodedTape::Ending::kRecordingEnded:
      // Little is left to see after the recording's end, so the window lies mostly before it.
      return {{reading.end_seconds - 20 * bit, reading.end_seconds + 4 * bit,
               "the recording ends inside the tape " + BytesRead(size), ""}};
    case DecodedTape::Ending::kComplete:
      break;
  }
  // The checksum is the last two bytes: of 843 bytes, "bytes 841-842". The test of the size keeps
  // the subtraction from wrapping below zero.
  const std::string what = reading.runs_on ? "bits go on after its checksum"
                           : size >= 2     ? "its checksum, " + Bytes(size - 2, size - 1)
                                           : "its end";
  return {{reading.end_seconds - 20 * bit, reading.end_seconds + 6 * bit,
           "the tape's end: " + what + ", " + RecordingTime(reading.end_seconds), ""}};
}

TapePicture::TapePicture(std::vector<PictureWindow> windows, std::vector<unsigned char> tape)
    : tape_(std::move(tape)) {
  for (PictureWindow& shown : windows) windows_.push_back({std::move(shown), {}, {}});
}

// The null reading means no filter: windows with a label take this signal as well.
void TapePicture::Signal(double seconds, double value, double threshold) {
  TakeSignal(nullptr, {seconds, value, threshold});
}

void TapePicture::Bit(const ProbedBit& bit) { TakeBit(nullptr, bit); }

// Asking twice for one label gives the same probe, so no window is fed through two of them. The
// probes are held by pointer, so a reference given out survives the growth of the list. Each
// refers back to this picture, which must stay in place while they are used.
DecoderProbe& TapePicture::ProbeOf(const std::string& reading) {
  for (const auto& probe : probes_) {
    if (probe->reading() == reading) return *probe;
  }
  probes_.push_back(std::make_unique<ReadingProbe>(*this, reading));
  return *probes_.back();
}

void TapePicture::ReadingProbe::Signal(double seconds, double value, double threshold) {
  picture_.TakeSignal(&reading_, {seconds, value, threshold});
}

void TapePicture::ReadingProbe::Bit(const ProbedBit& bit) { picture_.TakeBit(&reading_, bit); }

void TapePicture::TakeSignal(const std::string* reading, const Sample& sample) {
  // Windows may overlap, so the search goes on after a match. Samples are kept in the order they
  // come, which is the order Panel joins them in.
  for (Window& window : windows_) {
    if (reading != nullptr && window.shown.reading != *reading) continue;
    if (sample.seconds >= window.shown.from && sample.seconds <= window.shown.to) {
      window.samples.push_back(sample);
    }
  }
}

void TapePicture::TakeBit(const std::string* reading, const ProbedBit& bit) {
  for (Window& window : windows_) {
    if (reading != nullptr && window.shown.reading != *reading) continue;
    // A bit that straddles an edge is kept and Panel cuts it there; one that merely touches the
    // edge is left out.
    if (bit.to > window.shown.from && bit.from < window.shown.to) window.bits.push_back(bit);
  }
}

std::string TapePicture::Panel(const Window& window, double top) const {
  const double from = window.shown.from;
  // The least span keeps a window of no length from dividing by zero.
  const double span = std::max(window.shown.to - from, 1e-6);
  const auto x = [&](double seconds) {
    // Clamping holds a straddling bit inside the plot. In a window from 1.00 to 1.01 s, 1.005 s
    // gives 40 + 0.5 * 920 = 500.0.
    return Number(kLeft + std::clamp((seconds - from) / span, 0.0, 1.0) * kPlotWidth);
  };
  // The tiny start keeps the division in y defined for a window with no samples or pure silence.
  double scale = 1e-9;
  for (const Sample& s : window.samples) scale = std::max({scale, std::abs(s.value), s.threshold});
  // Headroom: the largest value is drawn 60 / 1.15, about 52 units, from the zero line, inside the
  // 61 the plot has on each side.
  scale *= 1.15;
  const double zero = top + 105;
  // SVG's y grows downwards, so a positive value is subtracted.
  const auto y = [&](double value) { return Number(zero - value / scale * 60); };

  std::string svg = "<g>\n<text x=\"" + Number(kLeft) + "\" y=\"" + Number(top + 16) +
                    "\" class=\"caption\">" + Escaped(window.shown.caption) + "</text>\n";
  svg += "<rect x=\"" + Number(kLeft) + "\" y=\"" + Number(top + 44) + "\" width=\"" +
         Number(kPlotWidth) + "\" height=\"122\" class=\"plot\"/>\n";
  // Each bit's span, those in doubt shaded with the letter of why; its
  // value above, its margin below. A bit in doubt is a group titled why.
  for (const ProbedBit& bit : window.bits) {
    const std::string left = x(bit.from);
    const std::string middle = x((bit.from + bit.to) / 2);
    const char* const kind = bit.clean ? "clean" : "doubt";
    // SVG paints in document order, so the shading is written before this bit's line and texts to
    // lie beneath them. The group opened here is closed after the margin, under the same
    // condition.
    if (!bit.clean) {
      const DoubtShown* const why = ShownDoubt(bit.doubt);
      svg += "<g class=\"in-doubt\"><title>bit " + std::to_string(bit.bit) + " of byte " +
             std::to_string(bit.byte) + " in doubt" + (why ? std::string(": ") + why->why : "") +
             "</title>\n";
      // The width comes from the rounded coordinates, so the shading ends exactly where the next
      // bit's line is drawn.
      svg += "<rect x=\"" + left + "\" y=\"" + Number(top + 44) + "\" width=\"" +
             Number(std::stod(x(bit.to)) - std::stod(left)) + "\" height=\"122\" class=\"doubt-span\"/>\n";
      if (why) {
        svg += "<text x=\"" + middle + "\" y=\"" + Number(top + 58) + "\" class=\"why\">" + why->letter +
               "</text>\n";
      }
    }
    svg += "<line x1=\"" + left + "\" y1=\"" + Number(top + 24) + "\" x2=\"" + left + "\" y2=\"" +
           Number(top + 188) + "\" class=\"span\"/>\n";
    svg += "<text x=\"" + middle + "\" y=\"" + Number(top + 38) + "\" class=\"bit " + kind + "\">" +
           (bit.one ? "1" : "0") + "</text>\n";
    // The limits keep a huge or infinite margin to a few characters, so it doesn't run over its
    // neighbours.
    svg += "<text x=\"" + middle + "\" y=\"" + Number(top + 182) + "\" class=\"margin " + kind +
           "\">" + Number(std::clamp(bit.margin, -999.0, 999.0)) + "</text>\n";
    if (!bit.clean) svg += "</g>\n";
  }
  // The bytes the bits make.
  for (std::size_t i = 0; i < window.bits.size();) {
    std::size_t end = i;
    while (end < window.bits.size() && window.bits[end].byte == window.bits[i].byte) ++end;
    const std::size_t byte = window.bits[i].byte;
    std::string label = "byte " + std::to_string(byte);
    // A bit may belong to a byte the tape doesn't hold, which is then labelled by its number
    // alone.
    if (byte < tape_.size()) {
      char value[8];
      std::snprintf(value, sizeof value, " = %02X", tape_[byte]);
      label += value;
    }
    // Both ends are clamped, so a byte cut by the window's edge gets its bracket and label over
    // the part that shows.
    const std::string left = x(window.bits[i].from);
    const std::string right = x(window.bits[end - 1].to);
    svg += "<path d=\"M" + left + " " + Number(top + 192) + " V" + Number(top + 197) + " H" + right +
           " V" + Number(top + 192) + "\" class=\"byte\"/>\n";
    svg += "<text x=\"" + Number((std::stod(left) + std::stod(right)) / 2) + "\" y=\"" +
           Number(top + 210) + "\" class=\"byte-label\">" + label + "</text>\n";
    i = end;
  }
  // The signal, and the levels its edges cross.
  const std::size_t step = std::max<std::size_t>(1, window.samples.size() / kMostPoints);
  std::string signal;
  std::string upper;
  std::string lower;
  for (std::size_t i = 0; i < window.samples.size(); i += step) {
    const Sample& s = window.samples[i];
    const std::string at = x(s.seconds);
    signal += at + "," + y(s.value) + " ";
    // The threshold can change from sample to sample, so both levels, above and below zero, are
    // drawn as curves on the signal's own scale.
    upper += at + "," + y(s.threshold) + " ";
    lower += at + "," + y(-s.threshold) + " ";
  }
  svg += "<line x1=\"" + Number(kLeft) + "\" y1=\"" + Number(zero) + "\" x2=\"" +
         Number(kLeft + kPlotWidth) + "\" y2=\"" + Number(zero) + "\" class=\"zero\"/>\n";
  svg += "<polyline points=\"" + upper + "\" class=\"threshold\"/>\n";
  svg += "<polyline points=\"" + lower + "\" class=\"threshold\"/>\n";
  svg += "<polyline points=\"" + signal + "\" class=\"signal\"/>\n";
  // The times.
  for (double tick = std::ceil(from / kTick) * kTick; tick <= window.shown.to; tick += kTick) {
    const std::string at = x(tick);
    svg += "<line x1=\"" + at + "\" y1=\"" + Number(top + 214) + "\" x2=\"" + at + "\" y2=\"" +
           Number(top + 219) + "\" class=\"span\"/>\n";
    svg += "<text x=\"" + at + "\" y=\"" + Number(top + 231) + "\" class=\"time\">" +
           RecordingTime(tick) + "</text>\n";
  }
  return svg + "</g>\n";
}

std::string TapePicture::Svg(const std::string& title) const {
  // Four windows make 124 + 4 * 240 + 40 = 1124 units, the last 40 a bottom margin.
  const double height = kLegendHeight + kPanelHeight * static_cast<double>(windows_.size()) + 40;
  // The class names are those Panel writes. The .doubt rule must stay after .margin: both are
  // equally specific, so the later fill wins and the margin of a bit in doubt turns red. The XML
  // declaration has to be the very first text.
  std::string svg =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + Number(kWidth) + "\" height=\"" +
      Number(height) + "\" viewBox=\"0 0 " + Number(kWidth) + " " + Number(height) + "\">\n"
      "<title>" + Escaped(title) + "</title>\n"
      "<style>\n"
      "text { font-family: sans-serif; font-size: 12px; fill: #222; }\n"
      ".heading { font-size: 16px; font-weight: bold; }\n"
      ".caption { font-size: 13px; font-weight: bold; }\n"
      ".plot { fill: #fafafa; stroke: #bbb; }\n"
      ".doubt-span { fill: #fbd5d0; }\n"
      ".span { stroke: #ccc; }\n"
      ".zero { stroke: #999; stroke-dasharray: 2 3; }\n"
      ".threshold { fill: none; stroke: #3a8f5c; stroke-dasharray: 5 3; }\n"
      ".signal { fill: none; stroke: #1f4e8c; stroke-width: 1.5; }\n"
      ".bit { text-anchor: middle; font-size: 14px; font-family: monospace; }\n"
      ".margin { text-anchor: middle; font-size: 9px; fill: #666; }\n"
      ".doubt { fill: #b3261e; font-weight: bold; }\n"
      ".why { text-anchor: middle; font-size: 10px; fill: #b3261e; font-weight: bold; }\n"
      ".byte { fill: none; stroke: #555; }\n"
      ".byte-label { text-anchor: middle; font-family: monospace; }\n"
      ".time { text-anchor: middle; font-size: 10px; fill: #555; }\n"
      "</style>\n"
      "<rect width=\"100%\" height=\"100%\" fill=\"#fff\"/>\n"
      "<text x=\"" + Number(kLeft) + "\" y=\"28\" class=\"heading\">" + Escaped(title) + "</text>\n"
      "<text x=\"" + Number(kLeft) + "\" y=\"48\">Where the reading went wrong. Blue: the signal "
      "after the filters; green: the levels its edges cross; red: bits in doubt.</text>\n"
      "<text x=\"" + Number(kLeft) + "\" y=\"64\">Above each bit its value; below it its margin: the "
      "natural log of how many times likelier its shape makes that value than the other.</text>\n"
      "<text x=\"" + Number(kLeft) + "\" y=\"80\">A clean bit's margin is 14 (a million times) or "
      "more; below 0, its shape is nearer the other value's than the one its two halves chose.</text>\n"
      "<text x=\"" + Number(kLeft) + "\" y=\"96\">In each bit in doubt, the letter of why: " +
      DoubtsText(std::span(kDoubtsShown).first(2)) + ";</text>\n"
      "<text x=\"" + Number(kLeft) + "\" y=\"112\">" + DoubtsText(std::span(kDoubtsShown).subspan(2)) +
      ".</text>\n";
  // The panels follow in the order the windows were given; with no window the picture is the
  // heading and legend alone.
  double top = kLegendHeight;
  for (const Window& window : windows_) {
    svg += Panel(window, top);
    top += kPanelHeight;
  }
  return svg + "</svg>\n";
}

}  // namespace mkrks
