// Raw data files read back through the OpenEXR library.

#include "exrfile.h"

#include <ImfChannelList.h>
#include <ImfFrameBuffer.h>
#include <ImfHeader.h>
#include <ImfInputFile.h>
#include <ImfStringAttribute.h>
#include <gtest/gtest.h>

#include "location.h"
#include "palette.h"
#include "safefile.h"
#include "temp_dir.h"

namespace {

// Stands in for a visible progress report: value updates go nowhere, and a reset clears
// breakRequested, so no request to stop is left over from before.
class Quiet : public ProgressReport {
  public:
    void nulstelling() override { breakRequested = 0; }
    void updateinfovalue(float) override {}
};

TEST(ExrFile, ChannelsAndLocationReadBackByTheLibrary) {
    BuildPalettes();
    ViewState view;
    view.FormCreate();
    view.centrumX = -0.7453L;
    view.centrumY = 0.1127L;
    view.widthX = 6.5e-3L;
    view.heightY = 4.9e-3L;
    view.maxIterations = 1000;
    view.colours.distanceShading = true;
    view.drawState = dsDrawing;
    Bitmap bitmap;
    // Unequal odd sides make a swap of rows and columns, or a wrong row length, show up in the
    // comparisons below.
    bitmap.setSize(37, 23);
    RawPicture raw;
    Quiet quiet;
    RenderColouredRows(bitmap, view, quiet, &raw);
    // A zero in n marks a point of the set. Both kinds must occur, or the round trip would say
    // nothing about one of them.
    ASSERT_GT(std::count(raw.n.begin(), raw.n.end(), 0u), 0);  // some of the set
    ASSERT_GT(std::count_if(raw.n.begin(), raw.n.end(), [](auto n) { return n > 0; }), 0);

    TempDir dir;
    const std::string path = dir.file("raw.EXR");
    ASSERT_TRUE(IsExrName(path));
    const std::string location = WriteLocation(PlaceOf(view, 3));
    SaveExrFile(raw, path, location);

    Imf::InputFile in(path.c_str());
    const Imath::Box2i window = in.header().dataWindow();
    // The corners of the data window are inclusive, hence the + 1.
    ASSERT_EQ(window.max.x - window.min.x + 1, 37);
    ASSERT_EQ(window.max.y - window.min.y + 1, 23);
    ASSERT_EQ(in.header().channels().findChannel("N")->type, Imf::UINT);
    ASSERT_EQ(in.header().channels().findChannel("NF")->type, Imf::FLOAT);
    ASSERT_EQ(in.header().channels().findChannel("DE")->type, Imf::FLOAT);
    const auto* text = in.header().findTypedAttribute<Imf::StringAttribute>(kExrLocationKey);
    ASSERT_NE(text, nullptr);
    EXPECT_EQ(text->value(), location);
    EXPECT_TRUE(SamePlace(ReadLocation(text->value()), PlaceOf(view, 3)));

    std::vector<std::uint32_t> n(raw.n.size());
    std::vector<float> nf(raw.nf.size()), de(raw.de.size());
    Imf::FrameBuffer frame;
    // The library finds pixel (x, y) at base + x * 4 + y * 148, which matches the row-by-row
    // vectors of raw when the window starts at (0, 0).
    frame.insert("N", Imf::Slice(Imf::UINT, (char*)n.data(), 4, 4 * 37));
    frame.insert("NF", Imf::Slice(Imf::FLOAT, (char*)nf.data(), 4, 4 * 37));
    frame.insert("DE", Imf::Slice(Imf::FLOAT, (char*)de.data(), 4, 4 * 37));
    in.setFrameBuffer(frame);
    in.readPixels(window.min.y, window.max.y);
    EXPECT_EQ(n, raw.n);
    // Exact equality demands that the floats are stored without loss; a half-float channel or a
    // lossy compression would fail here.
    EXPECT_EQ(nf, raw.nf);
    EXPECT_EQ(de, raw.de);
}

TEST(ExrFile, AnUnwritableFolderIsAFileWriteErrorAndEmptyIsRefused) {
    RawPicture raw;
    // The same unusable path serves both calls, so this exception shows that emptiness is checked
    // before the file is opened.
    EXPECT_THROW(SaveExrFile(raw, "/nonexistent/folder/x.exr", ""), std::invalid_argument);
    raw.width = raw.height = 1;
    raw.n = {1};
    raw.nf = {0.5f};
    raw.de = {2};
    EXPECT_THROW(SaveExrFile(raw, "/nonexistent/folder/x.exr", ""), FileWriteError);
    EXPECT_FALSE(IsExrName("x.exr.png"));
}

}  // namespace
