// The fade entry: warns when a fade is longer than the file.
#include <string>

#include "app/host/Catalog.h"
#include "app/host/Exit.h"
#include "app/host/Numbers.h"
#include "app/host/RenderJob.h"
#include "effects/FadeNormalize.h"

namespace host {

namespace {

std::string percent(double fraction) {
  return FormatNumber(static_cast<int>(fraction * 1000.0) / 10.0) + " %";
}

// What the fade formulas do with a fade longer than the file, said before the
// run so the result is no surprise.
bool warnLongFades(RenderJob& job, std::string&) {
  const auto& p = RecordCast<CFadeSoundProcessorParams>(*job.params);
  const double rate = job.inputHeader.sampleRate;
  const auto frames = static_cast<double>(job.inputFrames);
  if (rate <= 0.0 || frames <= 0.0) return true;
  const std::string length = FormatNumber(frames / rate) + " s";
  const std::string& name = job.InputName();
  const double in = rate * p.m_dFadeIn, out = rate * p.m_dFadeOut;
  if (in > frames)
    PrintWarning("fade-in=" + FormatNumber(p.m_dFadeIn) + " s is longer than " + name + " (" + length +
                 "): the level rises across the whole file and reaches only " + percent((frames - 1) / in) +
                 " at its end");
  if (out > frames)
    PrintWarning("fade-out=" + FormatNumber(p.m_dFadeOut) + " s is longer than " + name + " (" + length +
                 "): the whole file fades out, from " + percent(frames / out) + " at its start");
  return true;
}

}  // namespace

ZARNSP_CATALOG_ENTRY(FadeEntry, 20) {
  return {"fade",
          "CFadeSoundProcessor",
          "fades the start of a file in and its end out",
          {},
          {},
          warnLongFades,
          {},
          {"fade-in=2 fade-out=3", "fade-in=0 fade-out=10 --save-params fade.zsp"},
          {{"fade-in=1.5", "fade-out=2"}, "fade in 1.5 s, out 2 s"}};
}

}  // namespace host
