#include "app/cli/Compare.h"

#include <cmath>
#include <cstdio>

#include "analysis/Excerpt.h"
#include "analysis/Spectrogram.h"
#include "app/host/Exit.h"
#include "app/host/Host.h"
#include "app/host/Numbers.h"
#include "app/host/OutputTarget.h"
#include "app/pictures/ComparePicture.h"

namespace host {

namespace {

constexpr const char* kUsage =
    "usage: zarnsp compare BEFORE AFTER --png FILE [--start S] [--end S] [--channel N]\n"
    "                      [--size WxH] [--lag FRAMES]\n"
    "  one picture: both waveforms, both spectrograms (log frequency, dBFS colour bar) and the\n"
    "  spectrogram of BEFORE - AFTER. --channel 1 or 2 (default: the mix), --start/--end in\n"
    "  seconds, --size in pixels (default 1600x1400), --lag the frames AFTER lags BEFORE\n"
    "  (default: found by cross-correlation within one second)\n";

int usage(const std::string& problem) {
  PrintError(problem);
  std::fputs(kUsage, stderr);
  return kExitUsage;
}

bool writePicture(const std::string& before, const std::string& after, const std::string& png,
                  const ExcerptRequest& request, int width, int height, bool lagGiven, long long lag,
                  std::string& error, int& code) {
  pictures::CompareInput in;
  code = kExitFile;
  if (!ReadExcerpt(before, request, in.before, error) || !ReadExcerpt(after, request, in.after, error))
    return false;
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
  in.lag = lagGiven
               ? lag
               : EstimateLag(in.before.samples.data(), static_cast<std::int64_t>(in.before.samples.size()),
                             in.after.samples.data(), static_cast<std::int64_t>(in.after.samples.size()),
                             in.before.rate);
  if (SameFile(png, before) || SameFile(png, after)) {
    error = png + ": is " + (SameFile(png, before) ? "BEFORE" : "AFTER") +
            "; the picture needs a name of its own";
    code = kExitUsage;
    return false;
  }
  return WriteSideFile(png, error, [&](const std::string& temp, std::string& why) {
    return pictures::WriteComparePicture(in, pictures::CompareLayout::For(width, height), temp, why);
  });
}

}  // namespace

bool WriteBeforeAfterPicture(const std::string& before, const std::string& after, const std::string& png,
                             std::string& error) {
  int code = 0;
  return writePicture(before, after, png, ExcerptRequest{}, pictures::CompareLayout::kDefaultWidth,
                      pictures::CompareLayout::kDefaultHeight, false, 0, error, code);
}

void PrepareDrawing() { pictures::PrepareDrawing(); }

int CompareCommand(const std::vector<std::string>& args) {
  std::vector<std::string> files;
  std::string png;
  ExcerptRequest request;
  int width = pictures::CompareLayout::kDefaultWidth, height = pictures::CompareLayout::kDefaultHeight;
  bool lagGiven = false;
  long long lag = 0;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      std::fputs(kUsage, stdout);
      return kExitOk;
    }
    if (a.size() > 1 && a[0] == '-' && a != "-") {
      if (i + 1 >= args.size()) return usage(a + " needs a value");
      const std::string& v = args[++i];
      double number = 0;
      if (a == "--png") {
        png = v;
      } else if (a == "--start" || a == "--end") {
        if (!ParseNumber(v, number) || number < 0)
          return usage(a + " takes seconds (0 or more), not '" + v + "'");
        (a == "--start" ? request.startSeconds : request.endSeconds) = number;
      } else if (a == "--channel") {
        if (!ParseNumber(v, number) || number < 1 || number > 2 || number != std::floor(number))
          return usage("--channel takes 1 or 2, not '" + v + "'");
        request.channel = static_cast<int>(number);
      } else if (a == "--size") {
        int w = 0, h = 0;
        char tail = 0;
        if (std::sscanf(v.c_str(), "%dx%d%c", &w, &h, &tail) != 2 || w < pictures::CompareLayout::kMinWidth ||
            h < pictures::CompareLayout::kMinHeight || w > 16384 || h > 16384)
          return usage("--size takes WIDTHxHEIGHT from 480x480 to 16384x16384, not '" + v + "'");
        width = w;
        height = h;
      } else if (a == "--lag") {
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
  if (files.size() != 2) return usage("compare takes two wave files, BEFORE and AFTER");
  if (png.empty()) return usage("compare needs --png FILE for the picture");
  if (request.endSeconds >= 0 && request.endSeconds <= request.startSeconds)
    return usage("--end must lie after --start");

  std::string error;
  int code = kExitOk;
  if (!writePicture(files[0], files[1], png, request, width, height, lagGiven, lag, error, code)) {
    PrintError(error);
    return code;
  }
  return kExitOk;
}

}  // namespace host
