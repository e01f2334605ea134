/*
 * Draws two sound files into one before/after picture. CompareCommand checks the arguments and
 * WriteBeforeAfterPicture supplies defaults; both end in writePicture, which opens the two files,
 * reads the same span from each, settles the lag between them and has the picture written to the
 * PNG path. Start and end travel as text, because a position in frames becomes a time only once
 * BEFORE's rate is known. A failure comes back as a message with an exit code, and the command
 * prints it.
 */
#include "app/cli/Compare.h"

#include <cmath>
#include <cstdio>

#include "analysis/Excerpt.h"
#include "analysis/Spectrogram.h"
#include "app/host/Exit.h"
#include "app/host/Host.h"
#include "app/host/Numbers.h"
#include "app/host/OutputTarget.h"
#include "app/host/SoundFile.h"
#include "app/pictures/ComparePicture.h"

namespace host {

namespace {

constexpr const char* kUsage =
    "usage: zarnsp compare BEFORE AFTER --png FILE [--start S] [--end S] [--channel N]\n"
    "                      [--size WxH] [--lag FRAMES]\n"
    "  one picture: both waveforms, both spectrograms (log frequency, dBFS colour bar) and what\n"
    "  was removed: how far the magnitude fell, |BEFORE| - |AFTER| per time and frequency (a\n"
    "  change of phase alone removes nothing). The analysis window follows the span shown.\n"
    "  --channel 1 or 2 (default: the mix), --start/--end a time (seconds, mm:ss.ms, or frames as\n"
    "  44100f), --size in pixels (default 1600x1400; text grows with it), --lag the frames AFTER\n"
    "  lags BEFORE (default: found by cross-correlation within one second). BEFORE and AFTER: any\n"
    "  sound file render reads\n";

// Returns the exit code so that a caller can report and leave in one statement.
int usage(const std::string& problem) {
  PrintError(problem);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

// --start and --end as given, read once BEFORE's rate is known (frames).
struct Span {
  // Empty means not given, and the request then keeps its own default.
  std::string start, end;
};

// Returns false with the message in error and the exit code in code. The code is set ahead of each
// group of steps, so a plain return false carries the right one; after success it has no meaning.
bool writePicture(const std::string& before, const std::string& after, const std::string& png,
                  ExcerptRequest request, const Span& span, int width, int height, bool lagGiven, long long lag,
                  std::string& error, int& code) {
  pictures::CompareInput in;
  code = kExitFile;
  // Any format render reads, brought to the processors' 16 bits as a render brings it.
  SoundInput a, b;
  // AFTER is opened only when BEFORE succeeded, so code and error describe the first failure.
  if ((code = a.Open(before, error)) != kExitOk || (code = b.Open(after, error)) != kExitOk) {
    error = b.Named(a.Named(error));
    return false;
  }
  code = kExitUsage;
  // BEFORE's rate turns frames into seconds for both files: 44100f is one second at 44100 Hz, and
  // AFTER is cut at that same time.
  const double rate = a.Format().rate;
  if ((!span.start.empty() && !ParseTime(span.start, rate, request.startSeconds)) ||
      (!span.end.empty() && !ParseTime(span.end, rate, request.endSeconds))) {
    error = "--start/--end take a time (seconds, mm:ss.ms, or frames as 44100f), not '" +
            (span.end.empty() ? span.start : span.start + "' / '" + span.end) + "'";
    return false;
  }
  // A negative end skips this test, so a start without an end is accepted.
  if (request.endSeconds >= 0 && request.endSeconds <= request.startSeconds) {
    error = "--end must lie after --start";
    return false;
  }
  code = kExitFile;
  if (!ReadExcerpt(a.WavePath(), request, in.before, error) || !ReadExcerpt(b.WavePath(), request, in.after, error)) {
    error = b.Named(a.Named(error));
    return false;
  }
  // One rate serves both excerpts when the lag is estimated, so files with different rates are
  // turned away before that.
  if (in.before.rate != in.after.rate) {
    error = "cannot compare " + Escaped(before) + " (" + std::to_string(in.before.rate) + " Hz) with " +
            Escaped(after) + " (" + std::to_string(in.after.rate) + " Hz): the rates differ";
    code = kExitUsage;
    return false;
  }
  in.beforeName = before;
  in.afterName = after;
  in.channelText = request.channel > 0       ? "channel " + std::to_string(request.channel)
                   : in.before.channels == 1 ? std::string("mono")
                                             : "mix of " + std::to_string(in.before.channels) + " channels";
  // A lag that was given is used as it stands, even 0, so --lag 0 draws the files unshifted
  // instead of having the shift estimated.
  in.lag = lagGiven
               ? lag
               : EstimateLag(in.before.samples.data(), static_cast<std::int64_t>(in.before.samples.size()),
                             in.after.samples.data(), static_cast<std::int64_t>(in.after.samples.size()),
                             in.before.rate);
  // Checked before anything is written, because the picture would otherwise take the place of one
  // of the recordings.
  if (SameFile(png, before) || SameFile(png, after)) {
    error = png + ": is " + (SameFile(png, before) ? "BEFORE" : "AFTER") +
            "; the picture needs a name of its own";
    code = kExitUsage;
    return false;
  }
  // The picture is drawn to the temporary path that WriteSideFile passes in, not straight to png.
  // A failure here leaves with kExitFile, set above.
  return WriteSideFile(png, error, [&](const std::string& temp, std::string& why) {
    return pictures::WriteComparePicture(in, pictures::CompareLayout::For(width, height), temp, why);
  });
}

}  // namespace

bool WriteBeforeAfterPicture(const std::string& before, const std::string& after, const std::string& png,
                             std::string& error) {
  int code = 0;
  // The exit code is dropped, as this caller gets only the reason. Passing false for lagGiven
  // makes the 0 after it irrelevant: the lag is estimated.
  return writePicture(before, after, png, ExcerptRequest{}, Span{}, pictures::CompareLayout::kDefaultWidth,
                      pictures::CompareLayout::kDefaultHeight, false, 0, error, code);
}

void PrepareDrawing() { pictures::PrepareDrawing(); }

int CompareCommand(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  std::string png;
  ExcerptRequest request;
  Span span;
  int width = pictures::CompareLayout::kDefaultWidth, height = pictures::CompareLayout::kDefaultHeight;
  bool lagGiven = false;
  long long lag = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    // A lone "-" is too short to be an option and joins the files. The options below all take a
    // value, which is consumed unseen, so "--lag -200" works; an unknown option in last place is
    // reported as lacking its value.
    if (a.size() > 1 && a[0] == '-' && a != "-") {
      if (i + 1 >= args.size()) return usage(a + " needs a value");
      const std::string& v = args[++i];
      double number = 0;
      if (a == "--png") {
        png = v;
      } else if (a == "--start" || a == "--end") {
        // Only a target for the check; the number is thrown away and the text is kept, to be
        // parsed again in writePicture.
        double seconds = 0;
        // Frames wait for BEFORE's rate; anything else is checked here.
        if (v.empty() || (v.back() != 'f' && !ParseTime(v, 0.0, seconds)))
          return usage(a + " takes a time (seconds, mm:ss.ms, or frames as 44100f), not '" + v + "'");
        (a == "--start" ? span.start : span.end) = v;
      } else if (a == "--channel") {
        // The comparison with floor refuses fractions such as 1.5, which the cast below would
        // silently cut to 1.
        if (!ParseNumber(v, number) || number < 1 || number > 2 || number != std::floor(number))
          return usage("--channel takes 1 or 2, not '" + v + "'");
        request.channel = static_cast<int>(number);
      } else if (a == "--size") {
        int w = 0, h = 0;
        char tail = 0;
        // The %c catches trailing text: "800x600" converts two items and passes, "800x600px"
        // converts three and "800" only one, and both are refused.
        if (std::sscanf(v.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < pictures::CompareLayout::kMinWidth ||
            h < pictures::CompareLayout::kMinHeight || w > 16384 || h > 16384)
          return usage("--size takes WIDTHxHEIGHT from 480x480 to 16384x16384, not '" + v + "'");
        width = w;
        height = h;
      } else if (a == "--lag") {
        // Either sign is allowed. The limit of 1e9 keeps the conversion from double to an integer
        // within range.
        if (!ParseNumber(v, number) || number != std::floor(number) || std::fabs(number) > 1e9)
          return usage("--lag takes a whole number of frames, not '" + v + "'");
        lag = static_cast<long long>(number);
        lagGiven = true;
      } else {
        return usage("unknown option '" + a + "'");
      }
    } else {
      files.push_back(a);
    }
  }
  if (files.size() != 2) return usage("compare takes two sound files, BEFORE and AFTER");
  if (png.empty()) return usage("compare needs --png FILE for the picture");
  std::string error;
  int code = kExitOk;
  // Problems with the arguments print the usage text after the message; file errors print the
  // message alone.
  if (!writePicture(files[0], files[1], png, request, span, width, height, lagGiven, lag, error, code))
    return code == kExitUsage ? usage(error) : FailWith(code, error);
  return kExitOk;
}

}  // namespace host
