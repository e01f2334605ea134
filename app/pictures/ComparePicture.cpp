/*
 * Draws two recordings as one PNG: a waveform and a spectrogram of each, a third spectrogram of
 * what was removed, a colour bar and a time axis, at the places a CompareLayout gives.
 * WriteComparePicture first copies both signals into buffers of one length on the before's
 * timeline, then analyses them with equal settings and derives the removed part from the two
 * results. The panels share the span, the rate and the left and right edges, so one pixel column
 * means the same time in each. Text needs Qt's application object, which is therefore made before
 * any painting.
 */
#include "app/pictures/ComparePicture.h"

#include <QtCore/QBuffer>
#include <QtCore/QFile>
#include <QtGui/QFont>
#include <QtGui/QGuiApplication>
#include <QtGui/QImage>
#include <QtGui/QPainter>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "analysis/Spectrogram.h"
#include "analysis/Ticks.h"
#include "analysis/Waveform.h"

namespace pictures {

// Encodes into memory before it opens the file, so a picture that cannot be encoded leaves PATH
// untouched and gets a message of its own.
bool SavePng(const QImage& image, const std::string& path, std::string& error) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  if (!buffer.open(QIODevice::WriteOnly) || !image.save(&buffer, "PNG")) {
    error = "cannot encode the picture";
    return false;
  }
  QFile file(QString::fromStdString(path));
  // The chain stops at the first step that fails, and a short write counts as a failure. The flush
  // hands Qt's buffered bytes to the system here, so that its result is part of the answer.
  const bool written = file.open(QIODevice::WriteOnly | QIODevice::Truncate) &&
                       file.write(bytes) == bytes.size() && file.flush();
  file.close();
  // written holds what happened before the close; the error state is asked as well, to catch a
  // close that failed.
  if (!written || file.error() != QFileDevice::NoError) {
    error = "cannot write the picture: " + file.errorString().toStdString();
    return false;
  }
  return true;
}

namespace {

// The bottom of the frequency axis. It has to be above zero because the axis is logarithmic.
constexpr double kMinHz = 20.0;
const QColor kText(200, 200, 210);

// Drawing text needs a QGuiApplication; pictures need no display, so the
// offscreen platform is taken unless the user chose one.
void EnsureGuiApplication() {
  // Qt allows one application object per process, so an existing one is used as it is, and a
  // second call does nothing.
  if (QCoreApplication::instance() != nullptr) return;
  // Has to be set before the application is constructed, which is when Qt picks its platform.
  if (std::getenv("QT_QPA_PLATFORM") == nullptr) setenv("QT_QPA_PLATFORM", "offscreen", 1);
  // QGuiApplication keeps references to argc and argv for as long as it lives, so they are static
  // like the object itself.
  static int argc = 1;
  static char name[] = "zarnsp";
  static char* argv[] = {name, nullptr};
  // Qt's notes about the platform it runs on (no runtime folder, no
  // display) mean nothing to a user who asked for a picture.
  qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
    if (type == QtCriticalMsg || type == QtFatalMsg)
      std::fprintf(stderr, "zarnsp: Qt: %s\n", qPrintable(text));
  });
  static std::unique_ptr<QGuiApplication> app = std::make_unique<QGuiApplication>(argc, argv);
}

// A label's box left of a panel, right-aligned, centred on y.
QRect LeftLabel(const CompareLayout& l, const Rect& r, int y) {
  // Starts a whole left margin before the panel and ends 8 scaled pixels short of it, which leaves
  // room for the tick marks. At scale 1 the box covers y - 8 to y + 8.
  return QRect(r.x - l.left, y - l.Scaled(8), l.left - l.Scaled(8), l.Scaled(16));
}

// Each pixel column becomes one vertical line from the smallest to the largest sample in it, so a
// short peak stays visible however many samples a column holds.
void DrawWaveform(QPainter& p, const CompareLayout& l, const Rect& r, const std::vector<float>& x,
                  long long span, QColor colour, const QString& label) {
  p.fillRect(r.x, r.y, r.w, r.h, QColor(16, 18, 24));
  std::vector<WaveformColumn> cols(static_cast<size_t>(r.w));
  ComputeWaveformColumns(x.data(), static_cast<std::int64_t>(x.size()), 0, span, cols.data(), r.w);
  // One pixel is taken off the half height to keep full scale inside the panel: with r.h = 101,
  // mid is r.y + 50.5 and half 49.5, so +1 lands on r.y + 1 and -1 on r.y + 100, the last row.
  const double mid = r.y + r.h / 2.0, half = r.h / 2.0 - 1;
  p.setPen(QPen(QColor(60, 64, 76), l.Scaled(1)));
  p.drawLine(r.x, static_cast<int>(mid), r.x + r.w - 1, static_cast<int>(mid));
  p.setPen(colour);
  for (int c = 0; c < r.w; ++c) {
    // Rows count downwards, so the maximum gives the upper end. Samples beyond full scale are
    // clamped, or their lines would run into the neighbouring panels.
    const int y0 =
        static_cast<int>(std::lround(mid - std::clamp(cols[static_cast<size_t>(c)].max, -1.f, 1.f) * half));
    const int y1 =
        static_cast<int>(std::lround(mid - std::clamp(cols[static_cast<size_t>(c)].min, -1.f, 1.f) * half));
    p.drawLine(r.x + c, y0, r.x + c, y1);
  }
  p.setPen(kText);
  p.drawText(r.x, r.y - l.Scaled(6), label);
  p.drawText(LeftLabel(l, r, r.y), Qt::AlignRight | Qt::AlignVCenter, "+1");
  p.drawText(LeftLabel(l, r, static_cast<int>(mid)), Qt::AlignRight | Qt::AlignVCenter, "0");
  p.drawText(LeftLabel(l, r, r.y + r.h), Qt::AlignRight | Qt::AlignVCenter, "-1");
}

// The spectrogram of a whole signal of the panel's span, in analysis frames
// of CompareFftSize and a hop of at most a pixel column.
bool Analyse(const std::vector<float>& x, double rate, long long span, int columns, CSpectrogram& out) {
  SpectrogramSettings settings;
  settings.fftSize = CompareFftSize(rate, span);
  // For a span of 48000 frames at 48 kHz and 1000 columns the window is 2048 and the hop min(512,
  // 48) = 48, one analysis frame per column. A span shorter than the columns would give 0, hence
  // the lower limit of 1.
  settings.hop = std::max(1, std::min(settings.fftSize / 4, static_cast<int>(span / std::max(columns, 1))));
  return ComputeSpectrogram(x.data(), static_cast<std::int64_t>(x.size()), rate, settings, out);
}

// A spectrogram in r: each pixel column takes, per row, the loudest of the
// analysis frames centred inside it, so a click shorter than a column still
// lights it.
void DrawSpectrogram(QPainter& p, const CompareLayout& l, const Rect& r, const CSpectrogram* s,
                     long long span, double rate, const QString& label) {
  QImage img(r.w, r.h, QImage::Format_RGB32);
  // The floor colour stays wherever nothing is drawn later: in columns without an analysis frame,
  // and in the whole panel when s is null.
  img.fill(QColor::fromRgba(DbColour(kCompareLowDb, kCompareLowDb, kCompareHighDb)));
  if (s && s->Frames() > 0) {
    const CLogFrequencyAxis axis(kMinHz, rate / 2, r.h);
    std::vector<float> rows(static_cast<size_t>(r.h)), best(static_cast<size_t>(r.h));
    for (int c = 0; c < r.w; ++c) {
      const double a = static_cast<double>(span) * c / r.w, b = static_cast<double>(span) * (c + 1) / r.w;
      // Column c covers the samples from a up to, but not including, b, and these are the frames k
      // with a <= k * hop < b. With a = 480, b = 528 and a hop of 48 both ends come out as 10, so
      // neighbouring columns do not share a frame.
      int k0 = static_cast<int>(std::ceil(a / s->Hop()));
      int k1 = static_cast<int>(std::ceil(b / s->Hop())) - 1;
      // A column narrower than the hop may hold no frame and takes the one nearest its middle.
      // With span 500, 1000 columns and hop 1, column 1 runs from 0.5 to 1: k0 = 1, k1 = 0, and
      // the middle 0.75 rounds to frame 1.
      if (k1 < k0) k0 = k1 = static_cast<int>(std::lround((a + b) / 2 / s->Hop()));
      if (k1 < 0 || k0 >= s->Frames()) continue;
      k0 = std::max(k0, 0);
      k1 = std::min(k1, s->Frames() - 1);
      // Reset for each column to just below the scale, so that the maximum comes from this
      // column's frames alone.
      std::fill(best.begin(), best.end(), kCompareLowDb - 1);
      for (int k = k0; k <= k1; ++k) {
        axis.MapFrame(*s, k, rows.data());
        for (int y = 0; y < r.h; ++y)
          best[static_cast<size_t>(y)] = std::max(best[static_cast<size_t>(y)], rows[static_cast<size_t>(y)]);
      }
      for (int y = 0; y < r.h; ++y)
        img.setPixel(c, y, DbColour(best[static_cast<size_t>(y)], kCompareLowDb, kCompareHighDb));
    }
  }
  p.drawImage(r.x, r.y, img);
  p.setPen(QPen(kText, l.Scaled(1)));
  p.drawText(r.x, r.y - l.Scaled(6), label);
  // Frequency labels at 1-2-5 steps that fit.
  const CLogFrequencyAxis axis(kMinHz, rate / 2, r.h);
  for (double f : {20.0, 50.0, 100.0, 200.0, 500.0, 1000.0, 2000.0, 5000.0, 10000.0, 20000.0, 50000.0}) {
    // The list rises, so the first frequency above half the rate ends it: at 44100 Hz the limit is
    // 22050 and 20 kHz is the last label.
    if (f > rate / 2) break;
    const int y = r.y + static_cast<int>(std::lround(axis.RowPosition(f)));
    p.drawLine(r.x - l.Scaled(5), y, r.x - 1, y);
    const QString text = f >= 1000 ? QString::number(f / 1000) + " kHz" : QString::number(f) + " Hz";
    p.drawText(LeftLabel(l, r, y), Qt::AlignRight | Qt::AlignVCenter, text);
  }
}

void DrawColourBar(QPainter& p, const CompareLayout& l) {
  const Rect& r = l.colourBar;
  for (int y = 0; y < r.h; ++y) {
    // Takes the level at the middle of each pixel row, highest at the top. The colours come from
    // the same function and limits as the spectrograms', so a level can be read back from the bar.
    const float db = kCompareHighDb - (kCompareHighDb - kCompareLowDb) * (y + 0.5f) / r.h;
    p.setPen(QColor::fromRgba(DbColour(db, kCompareLowDb, kCompareHighDb)));
    p.drawLine(r.x, r.y + y, r.x + r.w - 1, r.y + y);
  }
  p.setPen(QPen(kText, l.Scaled(1)));
  p.drawRect(r.x - 1, r.y - 1, r.w + 1, r.h + 1);
  // Labels go down from the top in steps of 20 dB; the lower end gets one when the range is a
  // multiple of 20.
  for (float db = kCompareHighDb; db >= kCompareLowDb; db -= 20) {
    const int y =
        r.y + static_cast<int>(std::lround((kCompareHighDb - db) / (kCompareHighDb - kCompareLowDb) * r.h));
    p.drawLine(r.x + r.w, y, r.x + r.w + l.Scaled(4), y);
    p.drawText(QRect(r.x + r.w + l.Scaled(7), y - l.Scaled(8), l.Scaled(60), l.Scaled(16)),
               Qt::AlignLeft | Qt::AlignVCenter, QString::number(db));
  }
  p.drawText(QRect(r.x - l.Scaled(10), r.y - l.Scaled(22), l.Scaled(80), l.Scaled(16)),
             Qt::AlignLeft | Qt::AlignVCenter, "dBFS");
}

void DrawTimeAxis(QPainter& p, const CompareLayout& l, double start, double seconds) {
  const Rect& r = l.specRemoved;
  // Aims at one label per 110 scaled pixels, and at two or more in a narrow picture: 1100 pixels
  // at scale 1 ask for 10.
  const double step = NiceStep(seconds, std::max(2, r.w / l.Scaled(110)));
  const int decimals = StepDecimals(step);
  p.setPen(QPen(kText, l.Scaled(1)));
  // Begins at the first multiple of step not before start, so labels are round numbers even when
  // the excerpt is not: start 12.3 with step 0.5 gives 12.5. The small allowance keeps a last tick
  // that summed rounding errors push just past the end.
  for (double t = std::ceil(start / step) * step; t <= start + seconds + 1e-9; t += step) {
    const int x = r.x + static_cast<int>(std::lround((t - start) / seconds * r.w));
    if (x > r.x + r.w) break;
    // Every panel gets the tick mark, but the number is written once, under the lowest.
    for (const Rect* panel : {&l.waveBefore, &l.waveAfter, &l.specBefore, &l.specAfter, &l.specRemoved})
      p.drawLine(x, panel->y + panel->h, x, panel->y + panel->h + l.Scaled(3));
    p.drawText(QRect(x - l.Scaled(40), r.y + r.h + l.Scaled(6), l.Scaled(80), l.Scaled(16)),
               Qt::AlignHCenter | Qt::AlignTop, QString::number(t, 'f', decimals));
  }
  p.drawText(QRect(r.x, r.y + r.h + l.Scaled(24), r.w, l.Scaled(16)), Qt::AlignHCenter | Qt::AlignTop,
             "time (s)");
}

}  // namespace

// Lets a caller create the application object ahead of the first picture; WriteComparePicture then
// finds it in place.
void PrepareDrawing() { EnsureGuiApplication(); }

bool WriteComparePicture(const CompareInput& in, const CompareLayout& layout, const std::string& png,
                         std::string& error) {
  EnsureGuiApplication();
  // The before's rate serves both signals, so the after must have the same one for its times and
  // frequencies to be right.
  const double rate = in.before.rate;
  // At least 1, so that two empty inputs still give buffers with a sample and no division by zero
  // on the time axis.
  const long long span = std::max<long long>(CompareSpan(in), 1);

  // Both on the before's timeline: the after moved by its lag.
  std::vector<float> before(static_cast<size_t>(span), 0.0f), after(static_cast<size_t>(span), 0.0f);
  std::copy(in.before.samples.begin(), in.before.samples.end(), before.begin());
  for (long long t = 0; t < span; ++t) {
    // A positive lag moves the after earlier: with lag 100, time 0 shows its sample 100. With lag
    // -100 its first sample appears at time 100, and the places before it stay silent.
    const long long u = t + in.lag;
    if (u >= 0 && u < static_cast<long long>(in.after.samples.size()))
      after[static_cast<size_t>(t)] = in.after.samples[static_cast<size_t>(u)];
  }
  CSpectrogram specBefore, specAfter, specRemoved;
  const int columns = layout.specBefore.w;
  const bool analysed =
      Analyse(before, rate, span, columns, specBefore) && Analyse(after, rate, span, columns, specAfter);
  // Both buffers have the same length and were analysed with the same settings, so frame k and
  // each frequency bin mean the same in the two. If either analysis failed, the spectrogram panels
  // stay at the floor colour and the picture is still written.
  if (analysed) MagnitudeFall(specBefore, specAfter, specRemoved);

  QImage image(layout.width, layout.height, QImage::Format_RGB32);
  // A new QImage holds undefined pixels, and the margins are not painted over later.
  image.fill(QColor(30, 32, 40));
  {
    // The painter lives in a block of its own, so that it has finished with the image before
    // SavePng reads it.
    QPainter p(&image);
    p.setRenderHint(QPainter::TextAntialiasing);
    QFont font("DejaVu Sans");
    // Sizes are in pixels, not points, so the text follows the layout's scale and not the
    // resolution Qt assumes for the screen.
    font.setPixelSize(layout.Scaled(13));
    QFont titleFont = font;
    titleFont.setPixelSize(layout.Scaled(18));
    titleFont.setBold(true);
    const int textWidth = layout.width - layout.left - layout.right;
    p.setFont(titleFont);
    p.setPen(QColor(235, 235, 240));
    p.drawText(QRect(layout.left, layout.Scaled(8), textWidth, layout.Scaled(24)),
               Qt::AlignLeft | Qt::AlignVCenter,
               QString::fromStdString(in.beforeName) + "  \u2192  " + QString::fromStdString(in.afterName));
    p.setFont(font);
    p.setPen(QColor(180, 180, 190));
    // The same call as in Analyse, so the subtitle names the window really used: 2048 frames at
    // 48000 Hz are shown as 42.7 ms.
    const int window = CompareFftSize(rate, span);
    QString sub = QString("%1 Hz, %2, %3 s from %4 s, analysis window %5 frames (%6 ms)")
                      .arg(in.before.rate)
                      .arg(QString::fromStdString(in.channelText))
                      .arg(span / rate, 0, 'f', 3)
                      .arg(in.before.StartSeconds(), 0, 'f', 3)
                      .arg(window)
                      .arg(1000.0 * window / rate, 0, 'f', 1);
    if (in.lag != 0) sub += QString(", after aligned by %1 frames").arg(in.lag);
    p.drawText(QRect(layout.left, layout.Scaled(36), textWidth, layout.Scaled(20)),
               Qt::AlignLeft | Qt::AlignVCenter, sub);

    DrawWaveform(p, layout, layout.waveBefore, before, span, QColor(110, 170, 255),
                 "Before: " + QString::fromStdString(in.beforeName));
    DrawWaveform(p, layout, layout.waveAfter, after, span, QColor(120, 220, 140),
                 "After: " + QString::fromStdString(in.afterName));
    DrawSpectrogram(p, layout, layout.specBefore, analysed ? &specBefore : nullptr, span, rate,
                    "Spectrogram before");
    DrawSpectrogram(p, layout, layout.specAfter, analysed ? &specAfter : nullptr, span, rate,
                    "Spectrogram after");
    DrawSpectrogram(
        p, layout, layout.specRemoved, analysed ? &specRemoved : nullptr, span, rate,
        "Removed: |before| \u2212 |after| per time and frequency (magnitudes; phase changes are not "
        "shown)");
    DrawColourBar(p, layout);
    DrawTimeAxis(p, layout, in.before.StartSeconds(), span / rate);
  }

  // The caller's temporary file, which it renames into place (OutputTarget).
  return SavePng(image, png, error);
}

}  // namespace pictures
