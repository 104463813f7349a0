// Speed of the 3D charts: 200 charts of each kind (the samples, a chart of
// 50 x 40 mm, so 236 x 188 pixels at 120 dpi drawn at twice that) rendered
// to bitmaps and averaged down, as the chart fill does at every drawing.
// The baseline is what the renderer does: a fresh OSMesa context (with its
// glyphs) per chart, since nothing of a drawing is kept. Against it, in the
// same run, the same charts on one context kept for all of them. Prints
// charts per second for each and the ratio of the times.
//
// Usage: chart_bench [charts per kind]   (default 200)

#include <cstdio>
#include <cstdlib>

#include <wx/init.h>

#include "bench/benchutil.h"
#include "reports/chart3d.h"

namespace {

using bench::Clock;
using bench::Seconds;

constexpr int32_t kWidth = 236, kHeight = 188;

ChartRequest Request(int32_t kind, CTovVar& data)
{
  ChartRequest r;
  r.chartType = kind;
  r.renderWidth = kWidth;
  r.renderHeight = kHeight;
  r.data = &data;
  r.rotationX = -30;
  r.rotationY = 20;
  r.gridX = r.gridY = r.gridZ = kind == kChartBars || kind == kChartLines ? 5 : 0;
  return r;
}

// Seconds for n charts of the kind, each on a context of its own.
double MadePerChart(int32_t kind, int n, long& checksum)
{
  const auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    CTovVar data(ListDim{0, 1});
    OffscreenGL gl;
    RenderChart(gl, Request(kind, data));
    wxImage image = ChartOutputImage(gl, kWidth, kHeight);
    checksum += image.GetRed(kWidth / 2, kHeight / 2);
  }
  return Seconds(start);
}

// Seconds for n charts of the kind on one context.
double Kept(int32_t kind, int n, long& checksum)
{
  const auto start = Clock::now();
  OffscreenGL gl;
  CreateOffscreenGL(gl, 2 * kWidth, 2 * kHeight);
  for (int i = 0; i < n; ++i) {
    CTovVar data(ListDim{0, 1});
    DrawChartScene(gl, Request(kind, data));
    wxImage image = ChartOutputImage(gl, kWidth, kHeight);
    checksum += image.GetRed(kWidth / 2, kHeight / 2);
  }
  return Seconds(start);
}

}  // namespace

int main(int argc, char** argv)
{
  const int n = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  wxInitializer init(argc, argv);
  std::printf("renderer: %s\n", ChartRendererName().c_str());
  const char* names[] = {"linhas", "pizza", "rosca", "barras"};
  double madeTotal = 0, keptTotal = 0;
  long madeSum = 0, keptSum = 0;
  for (int32_t kind = kChartLines; kind <= kChartBars; ++kind) {
    const double made = MadePerChart(kind, n, madeSum);
    const double kept = Kept(kind, n, keptSum);
    madeTotal += made;
    keptTotal += kept;
    std::printf("%-7s %4d charts: context per chart %7.1f charts/s, context kept %7.1f charts/s, ratio %.2f\n",
                names[kind], n, n / made, n / kept, made / kept);
  }
  std::printf("all     %4d charts: context per chart %7.1f charts/s, context kept %7.1f charts/s, ratio %.2f\n",
              4 * n, 4 * n / madeTotal, 4 * n / keptTotal, madeTotal / keptTotal);
  std::printf("same pictures: %s\n", madeSum == keptSum ? "yes" : "no");
  return madeSum == keptSum ? 0 : 1;
}
