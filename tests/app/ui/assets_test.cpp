// The assets as Qt draws them: every flag of the region table, the logo and
// the app icon render to real, non-blank pictures.
#include <gtest/gtest.h>

#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSet>
#include <QSvgRenderer>

#include "app/ui/backends/region_flags.h"
#include "test_app.h"

namespace miraxo::ui {
namespace {

// Gives the rendering and image-reading cases the QGuiApplication they run under;
// RegionCodesMapToTheirFlags draws nothing and does without it.
void ensureApp() {
  testing::ensureApp<QGuiApplication>();
}

// Covered share (any alpha; abutting stripes leave antialiased seams) and the
// number of distinct colours of a rendering.
struct Look {
  // Share of pixels whose alpha is above zero, from 0 to 1.
  double opaque = 0;
  int colours = 0;
};

// Visits every pixel once and compares colours as whole ARGB values, so one hue at two alphas
// counts as two colours. A 54x36 tile with 1900 covered pixels gives 1900 / 1944 ≈ 0.977.
Look look(const QImage& image) {
  QSet<QRgb> colours;
  int opaque = 0;
  for (int y = 0; y < image.height(); ++y) {
    for (int x = 0; x < image.width(); ++x) {
      const QRgb pixel = image.pixel(x, y);
      if (qAlpha(pixel) > 0) ++opaque;
      colours.insert(pixel);
    }
  }
  return {static_cast<double>(opaque) / (image.width() * image.height()), static_cast<int>(colours.size())};
}

// A missing or unreadable SVG still returns the image, filled transparent, so the caller's
// coverage check reports it as 0 instead of the test aborting.
QImage render(const QString& path, QSize size) {
  QSvgRenderer svg(path);
  QImage image(size, QImage::Format_ARGB32);
  image.fill(Qt::transparent);
  if (!svg.isValid()) return image;
  QPainter painter(&image);
  svg.render(&painter, QRectF(QPointF(0, 0), size));
  return image;
}

TEST(Assets, EveryFlagOfTheRegionTableRendersAndFillsItsTile) {
  ensureApp();
  for (std::string_view code : kFlagCodes) {
    const QString path = QString::fromStdString(flagImagePath(code));
    ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
    const Look result = look(render(path, QSize(54, 36)));
    // 0.97 of the 1944 pixels of a 54x36 tile lets at most 58 stay uncovered.
    EXPECT_GT(result.opaque, 0.97) << code;
    EXPECT_GE(result.colours, 2) << code << " is a single colour";
  }
}

TEST(Assets, RegionCodesMapToTheirFlags) {
  struct Case {
    const char* region;
    std::optional<std::string> flag;
  };
  // Lookup ignores case and maps UK to GB; a region with no flag, or an empty code, gives nullopt.
  for (const Case& c :
       {Case{"JP", "JP"}, Case{"jp", "JP"}, Case{"UK", "GB"}, Case{"uk", "GB"}, Case{"GB", "GB"},
        Case{"MX", "MX"}, Case{"AU", std::nullopt}, Case{"", std::nullopt}}) {
    EXPECT_EQ(regionFlagCode(c.region), c.flag) << c.region;
  }
  // The image path uses the lower-case code.
  EXPECT_EQ(flagImagePath("GB"), ":/Miraxo/Ui/assets/flags/gb.svg");
}

TEST(Assets, TheLogoAndTheIconAreDrawnPictures) {
  ensureApp();
  const QImage logo(":/Miraxo/Ui/assets/brand_logo.png");
  ASSERT_FALSE(logo.isNull());
  const Look logoLook = look(logo);
  EXPECT_GT(logoLook.colours, 50);
  EXPECT_GT(logoLook.opaque, 0.8);

  QImageReader ico(QStringLiteral(MIRAXO_APP_ICON_PATH));
  ASSERT_TRUE(ico.canRead()) << ico.errorString().toStdString();
  // The icon file must hold at least four images; read() returns the first of them.
  EXPECT_GE(ico.imageCount(), 4);
  const QImage largest = ico.read();
  EXPECT_GT(look(largest).colours, 20);
}

}  // namespace
}  // namespace miraxo::ui
