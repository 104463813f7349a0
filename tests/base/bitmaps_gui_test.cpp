// Resource bitmaps, the shared button images and masked or stretched drawing,
// on a real display (GTK makes bitmaps only with one).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <ostream>

#include <wx/app.h>
#include <wx/dcmemory.h>
#include <wx/image.h>
#include <wx/init.h>

#include "base/bitmaps.h"
#include "childbound.h"
#include "gui_app.h"

namespace {

}  // namespace

// Colours print as their values in failure messages.
void PrintTo(const wxColour& c, std::ostream* os) { *os << "rgb(" << int(c.Red()) << "," << int(c.Green()) << "," << int(c.Blue()) << ")"; }

namespace {

class Bitmaps : public guitest::ToolkitSuite {
 protected:
  static void SetUpTestSuite() { StartSuite("bitmaps_gui_test"); }

  // A white canvas, drawn on by the callback, read back as an image.
  template <class Draw>
  static wxImage Canvas(Draw draw)
  {
    wxBitmap target(40, 40, 24);
    {
      wxMemoryDC dc(target);
      dc.SetBackground(*wxWHITE_BRUSH);
      dc.Clear();
      draw(dc);
    }
    return target.ConvertToImage();
  }

  static wxColour At(const wxImage& image, int x, int y)
  {
    return wxColour(image.GetRed(x, y), image.GetGreen(x, y), image.GetBlue(x, y));
  }

  // Two by two pixels: red, blue on top; green (the mask colour), red below.
  static wxImage Quadrants()
  {
    wxImage image(2, 2);
    image.SetRGB(0, 0, 255, 0, 0);
    image.SetRGB(1, 0, 0, 0, 255);
    image.SetRGB(0, 1, 0, 255, 0);
    image.SetRGB(1, 1, 255, 0, 0);
    image.SetMaskColour(0, 255, 0);
    return image;
  }
};

TEST_F(Bitmaps, ResourceByNameWithoutRegardToCase)
{
  wxBitmap bitmap;
  LoadResourceBitmap(bitmap, "BotaoOK");
  ASSERT_TRUE(bitmap.IsOk());
  EXPECT_EQ(bitmap.GetWidth(), 20);
  EXPECT_EQ(bitmap.GetHeight(), 20);

  // An unknown name leaves the null bitmap, also where one was loaded before.
  LoadResourceBitmap(bitmap, "botaoinexistente");
  EXPECT_FALSE(bitmap.IsOk());
  LoadResourceBitmap(bitmap, "botaook");
  LoadResourceBitmap(bitmap, nullptr);
  EXPECT_FALSE(bitmap.IsOk());
}

TEST_F(Bitmaps, ButtonImagesAreEmptyUntilLoaded)
{
  wxBitmap* images[] = {&gBmpOk, &gBmpSearch, &gBmpEdit, &gBmpInsert, &gBmpCancel, &gBmpPrint, &gBmpReceive};
  for (wxBitmap* b : images)
    EXPECT_FALSE(b->IsOk());
  LoadButtonImages();
  for (wxBitmap* b : images) {
    ASSERT_TRUE(b->IsOk());
    EXPECT_EQ(b->GetWidth(), 20);
    EXPECT_EQ(b->GetHeight(), 20);
  }
  // Drawn images: the corners are transparent and the middle is not.
  wxImage ok = gBmpOk.ConvertToImage();
  ASSERT_TRUE(ok.HasAlpha());
  EXPECT_EQ(ok.GetAlpha(0, 0), 0);
  wxImage cancel = gBmpCancel.ConvertToImage();
  EXPECT_EQ(cancel.GetAlpha(10, 10), 255);
}

TEST_F(Bitmaps, HalftoneBitmapKeepsTheMask)
{
  EXPECT_FALSE(MakeHalftoneBitmap(wxImage(), true).IsOk());
  wxBitmap b = MakeHalftoneBitmap(Quadrants(), true);
  ASSERT_TRUE(b.IsOk());
  EXPECT_EQ(b.GetWidth(), 2);
  EXPECT_NE(b.GetMask(), nullptr);
}

TEST_F(Bitmaps, DrawMaskedAtOwnSize)
{
  wxBitmap b = MakeHalftoneBitmap(Quadrants(), true);
  wxImage out = Canvas([&](wxDC& dc) { DrawBitmapMasked(dc, b, 10, 10, 30, 30, true); });
  EXPECT_EQ(At(out, 10, 10), *wxRED);
  EXPECT_EQ(At(out, 11, 10), *wxBLUE);
  EXPECT_EQ(At(out, 10, 11), *wxWHITE);  // masked: the background stays
  EXPECT_EQ(At(out, 12, 12), *wxWHITE);  // own size, the width and height are not used
}

TEST_F(Bitmaps, DrawStretchedWithoutMask)
{
  wxBitmap b = MakeHalftoneBitmap(Quadrants(), true);
  wxImage out = Canvas([&](wxDC& dc) { DrawBitmapMasked(dc, b, 10, 10, 20, 10, false); });
  EXPECT_EQ(At(out, 10, 10), *wxRED);
  EXPECT_EQ(At(out, 29, 14), *wxBLUE);
  EXPECT_EQ(At(out, 12, 17), *wxGREEN);  // without the mask its colour is drawn
  EXPECT_EQ(At(out, 25, 19), *wxRED);
  EXPECT_EQ(At(out, 30, 10), *wxWHITE);
  EXPECT_EQ(At(out, 10, 20), *wxWHITE);
  EXPECT_NE(b.GetMask(), nullptr);  // the caller's bitmap keeps its mask

  // 0 stands for the bitmap's own width or height.
  wxImage own = Canvas([&](wxDC& dc) { DrawBitmapMasked(dc, b, 5, 5, 0, 4, false); });
  EXPECT_EQ(At(own, 6, 5), *wxBLUE);
  EXPECT_EQ(At(own, 7, 5), *wxWHITE);
  EXPECT_EQ(At(own, 5, 7), *wxGREEN);
  EXPECT_EQ(At(own, 5, 9), *wxWHITE);

  // An invalid bitmap draws nothing.
  wxImage none = Canvas([&](wxDC& dc) { DrawBitmapMasked(dc, wxNullBitmap, 0, 0, 10, 10, false); });
  EXPECT_EQ(At(none, 0, 0), *wxWHITE);
}

// A picture of a few pixels on an area far larger than the device: the
// device scales it as it draws, so the memory it takes is the picture's,
// not the area's (26000 x 26000 pixels of three bytes would be 2 GB). Run
// in a fresh process so its peak memory is the drawing's own.
TEST_F(Bitmaps, StretchedFarBeyondTheDeviceTakesNoMemoryOfTheArea)
{
  childbound::ExpectInChild([] {
    // Should the drawing make the large bitmap after all, fail rather than swap.
    childbound::LimitAddressSpace(size_t(4) << 30);
    wxImage picture(3, 2);
    picture.SetRGB(wxRect(0, 0, 3, 2), 0, 0, 255);
    picture.SetRGB(0, 0, 255, 0, 0);
    wxBitmap b(picture);
    const childbound::PeakGrowth growth;
    wxImage out = Canvas([&](wxDC& dc) { DrawBitmapMasked(dc, b, 0, 0, 26000, 26000, false); });
    const long grown = growth.MiB();
    std::fprintf(stderr, "peak grew by %ld MiB\n", grown);
    // One source pixel covers 8666 x 13000 device pixels: the canvas is red.
    const bool drawn = At(out, 0, 0) == *wxRED && At(out, 39, 39) == *wxRED;
    return drawn && grown < 64;
  });
}

}  // namespace
