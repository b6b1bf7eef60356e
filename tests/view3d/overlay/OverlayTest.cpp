// The volume overlay in a real OpenGL context: the three texture sets with their sizes and
// extents, the colour and opacity mappings and the alpha test read back as pixels, crop ranges,
// the set chosen by the view matrix, the bounding box's place, generation with cancel, the
// texture-size limit, OpenGL errors, the textures measured against the memory budget before any
// is made and the advice of a refusal, slices that cannot be read, textures OpenGL refuses (freed
// with the context current even when a message box released it), and the progress reported.
#include "GLContext.h"
#include "tests/support/BudgetScope.h"
#include "tests/support/GLTestPolicy.h"
#include "tests/support/HeldMemory.h"

#include "core/images/Imageproclib.h"
#include "tests/support/TestSupport.h"
#include "tests/support/TiffPages.h"
#include "view3d/Dataoverlay3dlib.h"

#include <GL/gl.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <unistd.h>
#include <utility>
#include <vector>

namespace
{
constexpr int Size = 128;
TestGLContext *GL = nullptr;

using VoxelRule = std::function<int(int x, int y, int z)>;

// A stack of N in-memory 8-bit slices of W x H whose voxels follow Rule.
std::unique_ptr<SerialStack> MakeStack(int W, int H, int N, const VoxelRule &Rule)
{
    auto stack = std::make_unique<SerialStack>();
    for (int z = 0; z < N; z++) {
        auto image = std::make_unique<TFakeBitmap>(W, H, pf8bit);
        for (int y = 0; y < H; y++)
            for (int x = 0; x < W; x++)
                image->Row(y)[x] = static_cast<unsigned char>(Rule(x, y, z));
        stack->AddEmptySlice()->SetImage(std::move(image));
    }
    return stack;
}

// How many texture names below 4096 name a texture: none once everything is freed.
int LiveTextures()
{
    int live = 0;
    for (GLuint name = 1; name < 4096; name++)
        live += glIsTexture(name) ? 1 : 0;
    return live;
}

// The quarter of the pixels brighter than a red of 128: their number and centre.
struct Spot {
    int Count = 0;
    double X = 0;
    double Y = 0;
};

Spot BrightSpot()
{
    std::vector<unsigned char> pixels(Size * Size * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(0, 0, Size, Size, GL_RGBA, GL_UNSIGNED_BYTE, pixels.data());
    Spot spot;
    for (int y = 0; y < Size; y++)
        for (int x = 0; x < Size; x++)
            if (pixels[std::size_t(y * Size + x) * 4] > 128) {
                spot.Count++;
                spot.X += x;
                spot.Y += y;
            }
    if (spot.Count) {
        spot.X /= spot.Count;
        spot.Y /= spot.Count;
    }
    return spot;
}

unsigned RGBOf(std::uint32_t TableEntry) // red + green * 256 + blue * 65536 -> 0xRRGGBB
{
    return (TableEntry & 0xFF) << 16 | (TableEntry >> 8 & 0xFF) << 8 | (TableEntry >> 16 & 0xFF);
}

testing::AssertionResult ColourNear(unsigned Actual, unsigned Expected, int Tolerance)
{
    for (int shift : {16, 8, 0})
        if (std::abs(int(Actual >> shift & 0xFF) - int(Expected >> shift & 0xFF)) > Tolerance)
            return testing::AssertionFailure() << std::hex << "0x" << Actual << " is not near 0x" << Expected;
    return testing::AssertionSuccess();
}

class Overlay : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!GL->Available())
            ARBOLYX_GL_UNAVAILABLE(GL->Problem());
    }
    void TearDown() override
    {
        if (GL->Available())
            overlay.FreeTextures();
    }

    // Clears to blue and leaves the one-pixel-per-unit projection of the test context with the
    // modelview Then sets up.
    void Begin(const std::function<void()> &Then = {})
    {
        GL->Begin();
        glClearColor(0, 0, 1, 1);
        glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
        if (Then)
            Then();
    }

    testsupport::RecordingMessages messages;
    MultiTextureOverlay overlay;
};

TEST(NextPowerOfTwo, SmallestPowerNotBelow)
{
    const int cases[][2] = {{-5, 1}, {0, 1}, {1, 1},     {2, 2},      {3, 4},
                            {4, 4},  {5, 8}, {100, 128}, {1024, 1024}};
    for (const auto &c : cases)
        EXPECT_EQ(NextPowerOfTwo(c[0]), c[1]) << c[0];
}

TEST_F(Overlay, ThreeSetsWithPowerOfTwoSizesAndExtents)
{
    auto stack = MakeStack(100, 60, 10, [](int, int, int) { return 0; });
    ASSERT_TRUE(overlay.GenerateTextures(stack.get(), 0));
    struct Expected {
        dataOverlayTextures *Set;
        int Count, W, H;
        float EX, EY;
    };
    // Across z: 100 x 60 images; across x: slice count x height; across y: width x slice count.
    const Expected sets[] = {{overlay.ZSet.get(), 10, 128, 64, 100 / 128.f, 60 / 64.f},
                             {overlay.XSet.get(), 100, 16, 64, 10 / 16.f, 60 / 64.f},
                             {overlay.YSet.get(), 60, 128, 16, 100 / 128.f, 10 / 16.f}};
    for (const Expected &e : sets) {
        SCOPED_TRACE(e.Count);
        ASSERT_EQ(e.Set->GetCount(), e.Count);
        EXPECT_EQ(e.Set->GetTextureWidth(), e.W);
        EXPECT_EQ(e.Set->GetTextureHeight(), e.H);
        for (int i = 0; i < e.Count; i++) {
            EXPECT_FLOAT_EQ(e.Set->GetExtentX(i), e.EX);
            EXPECT_FLOAT_EQ(e.Set->GetExtentY(i), e.EY);
            ASSERT_TRUE(glIsTexture(e.Set->GetTextureName(i)));
        }
    }
    EXPECT_EQ(LiveTextures(), 170);
    overlay.FreeTextures();
    EXPECT_EQ(LiveTextures(), 0);
    EXPECT_TRUE(messages.Texts.empty());
}

TEST_F(Overlay, ZOnlyMakesTheZSetAlone)
{
    auto stack = MakeStack(20, 12, 6, [](int, int, int) { return 0; });
    ASSERT_TRUE(overlay.GenerateTextures(stack.get(), 0));
    ASSERT_TRUE(overlay.GenerateTextures(stack.get(), 1));
    EXPECT_EQ(LiveTextures(), 6); // the earlier x and y sets are gone too
    EXPECT_EQ(overlay.ZSet->GetCount(), 6);
}

// Colour from the colour table, alpha from the opacity table, both through the look-up table:
// voxels 0 and 255 show the first and last entries of every mapping.
TEST_F(Overlay, ColourMappingsFirstAndLastEntries)
{
    struct Mapping {
        const char *Name;
        void (*Build)(std::uint32_t *);
    };
    const Mapping mappings[] = {{"Greyscale", BuildGreyscalePalette},
                                {"Jet", BuildJetPalette},
                                {"Hot Metal", BuildHotMetalPalette},
                                {"Ice", BuildIcePalette},
                                {"HSV", BuildHSVPalette},
                                {"Arterial", BuildArterialPalette}};
    // Left half 0, right half 255; 4 x 4 pixels per voxel.
    auto stack = MakeStack(8, 4, 1, [](int x, int, int) { return x < 4 ? 0 : 255; });
    overlay.SetXScale(4);
    overlay.SetYScale(4);
    std::memset(overlay.OpacityLookUp, 255, 256);
    overlay.Transparent = false;
    for (bool inverted : {false, true})
        for (const Mapping &m : mappings) {
            SCOPED_TRACE(std::string(m.Name) + (inverted ? " through an inverted look-up" : ""));
            m.Build(overlay.ColourTable);
            BuildIdentityLookUp(overlay.LookUp);
            if (inverted)
                InvertLookUp(overlay.LookUp);
            ASSERT_TRUE(overlay.GenerateTextures(stack.get(), 1));
            Begin();
            overlay.Render();
            glFinish();
            const unsigned first = RGBOf(overlay.ColourTable[0]), last = RGBOf(overlay.ColourTable[255]);
            EXPECT_TRUE(ColourNear(GL->PixelAt(6, 8), inverted ? last : first, 1));
            EXPECT_TRUE(ColourNear(GL->PixelAt(26, 8), inverted ? first : last, 1));
            EXPECT_EQ(GL->PixelAt(40, 8), 0x0000FFu); // beyond the stack: nothing drawn
        }
}

// "Brightest most opaque" with the quadratic curve: dark voxels get alpha 0 and the alpha test
// (greater than the threshold) removes them, so the background shows through even without
// blending; luminosity scales the colour that is left.
TEST_F(Overlay, AlphaTestRemovesLowValues)
{
    auto stack = MakeStack(8, 4, 1, [](int x, int, int) { return x < 4 ? 20 : 255; });
    overlay.SetXScale(4);
    overlay.SetYScale(4);
    BuildQuadraticLookUp(overlay.OpacityLookUp, 500); // 20 -> 0, 255 -> 130
    overlay.Transparent = false;
    ASSERT_TRUE(overlay.GenerateTextures(stack.get(), 1));
    struct Case {
        bool AlphaTest, GreaterThan;
        float Threshold, Luminosity;
        unsigned Dark, Bright;
    };
    const Case cases[] = {
        {true, true, 0.2f, 1.0f, 0x0000FF, 0xFFFFFF},  // dark removed, bright kept
        {false, true, 0.2f, 1.0f, 0x141414, 0xFFFFFF}, // no test: the dark voxel covers the background
        {true, true, 0.6f, 1.0f, 0x0000FF, 0x0000FF},  // alpha 130/255 is not above 0.6
        {true, false, 0.2f, 1.0f, 0x141414, 0x0000FF}, // "less than": only the dark voxel stays
        {true, true, 0.2f, 0.5f, 0x0000FF, 0x808080},  // luminosity halves the colour
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.AlphaTest << c.GreaterThan << " " << c.Threshold);
        overlay.AlphaTest = c.AlphaTest;
        overlay.GreaterThan = c.GreaterThan;
        overlay.Threshold = c.Threshold;
        overlay.Luminosity = c.Luminosity;
        Begin();
        overlay.Render();
        glFinish();
        EXPECT_TRUE(ColourNear(GL->PixelAt(6, 8), c.Dark, 2));
        EXPECT_TRUE(ColourNear(GL->PixelAt(26, 8), c.Bright, 2));
    }
}

// Slice s is bright in voxel columns 2s and 2s + 1 only; seen down z each slice shows as its
// own band, so the bands drawn tell which slices the crop range keeps.
TEST_F(Overlay, CropRangesKeepTheirSlices)
{
    auto stack = MakeStack(20, 4, 10, [](int x, int, int z) { return x / 2 == z ? 255 : 0; });
    overlay.SetXScale(4);
    overlay.SetYScale(4);
    overlay.Transparent = false;
    ASSERT_TRUE(overlay.GenerateTextures(stack.get(), 1));
    struct Case {
        float ZMin, ZMax, XMin, XMax;
        std::vector<int> Shown;
    };
    const Case cases[] = {
        {0, 1, 0, 1, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
        {0.25f, 0.75f, 0, 1, {2, 3, 4, 5, 6}}, // trunc 2.5 = 2 .. trunc 7.5 = 7, excluded
        {0, 1, 0.5f, 1, {5, 6, 7, 8, 9}},      // the left half of every slice is cut away
        {0.25f, 0.75f, 0, 0.4f, {2, 3}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.ZMin << ".." << c.ZMax << " x " << c.XMin << ".." << c.XMax);
        overlay.CropZMin = c.ZMin;
        overlay.CropZMax = c.ZMax;
        overlay.CropXMin = c.XMin;
        overlay.CropXMax = c.XMax;
        Begin();
        overlay.Render();
        glFinish();
        for (int s = 0; s < 10; s++) {
            const bool shown = std::find(c.Shown.begin(), c.Shown.end(), s) != c.Shown.end();
            // Between the two bright voxels of slice s: x = 8 s + 4 units.
            EXPECT_EQ(GL->PixelAt(8 * s + 4, 8) == 0xFFFFFFu, shown) << "slice " << s;
        }
    }
}

TEST(ChooseSet, TheSetFacingTheViewerMost)
{
    auto rotated = [](float Degrees, float X, float Y, float Z) {
        // Column-major rotation matrix about the unit axis (X, Y, Z).
        const float a = Degrees * 3.14159265f / 180, c = std::cos(a), s = std::sin(a), t = 1 - c;
        std::vector<float> m(16, 0.0f);
        m[0] = t * X * X + c, m[4] = t * X * Y - s * Z, m[8] = t * X * Z + s * Y;
        m[1] = t * X * Y + s * Z, m[5] = t * Y * Y + c, m[9] = t * Y * Z - s * X;
        m[2] = t * X * Z - s * Y, m[6] = t * Y * Z + s * X, m[10] = t * Z * Z + c;
        m[15] = 1;
        return m;
    };
    struct Case {
        float Degrees, X, Y, Z;
        bool ZOnly;
        int Set;
    };
    const Case cases[] = {
        {0, 0, 0, 1, false, 2},   {30, 0, 1, 0, false, 2}, {44, 0, 1, 0, false, 2},  {46, 0, 1, 0, false, 0},
        {120, 0, 1, 0, false, 0}, {60, 1, 0, 0, false, 1}, {180, 1, 0, 0, false, 2}, {90, 0, 1, 0, true, 2},
    };
    for (const Case &c : cases) {
        const auto m = rotated(c.Degrees, c.X, c.Y, c.Z);
        EXPECT_EQ(MultiTextureOverlay::ChooseSet(m.data(), c.ZOnly), c.Set)
            << c.Degrees << " about " << c.X << c.Y << c.Z;
    }
    // Equal parts along x and y: the y set.
    std::vector<float> tie(16, 0.0f);
    tie[2] = tie[6] = 0.7071f;
    EXPECT_EQ(MultiTextureOverlay::ChooseSet(tie.data(), false), 1);
}

// A bright block inside a shifted stack with a depth scale, seen at an angle that makes the
// overlay draw its x (or y) set, lands where the z set draws it from the same view: the three
// sets agree on the place of every voxel and on the crop box.
TEST_F(Overlay, EverySetDrawsTheVoxelsInOnePlace)
{
    auto stack = MakeStack(24, 20, 12, [](int x, int y, int z) {
        return x >= 14 && x < 20 && y >= 4 && y < 9 && z >= 2 && z < 6 ? 255 : 0;
    });
    stack->OriginX = -10;
    stack->OriginY = -6;
    stack->OriginZ = 1.5f;
    overlay.SetXScale(2);
    overlay.SetYScale(2);
    overlay.SetZScale(3);
    overlay.Transparent = false;
    ASSERT_TRUE(overlay.GenerateTextures(stack.get(), 0));
    struct Case {
        float Degrees, X, Y;
        int Set;
        float Crop[6];
    };
    const Case cases[] = {
        {60, 0, 1, 0, {0, 1, 0, 1, 0, 1}},
        {-70, 0, 1, 0, {0, 1, 0, 1, 0, 1}},
        {60, 1, 0, 1, {0, 1, 0, 1, 0, 1}},
        {-65, 1, 0, 1, {0, 1, 0, 1, 0, 1}},
        {60, 0, 1, 0, {0.625f, 1, 0, 0.35f, 0, 0.43f}}, // cuts off part of the block on each axis
        {60, 1, 0, 1, {0.65f, 0.75f, 0.25f, 1, 0.3f, 1}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Degrees << " about " << c.X << c.Y << " crop " << c.Crop[0]);
        float *crop[] = {&overlay.CropXMin, &overlay.CropXMax, &overlay.CropYMin,
                         &overlay.CropYMax, &overlay.CropZMin, &overlay.CropZMax};
        for (int i = 0; i < 6; i++)
            *crop[i] = c.Crop[i];
        auto view = [&] {
            glTranslatef(64, 64, 0);
            glRotatef(c.Degrees, c.X, c.Y, 0);
        };
        Spot sets[2];
        for (int zOnly : {0, 1}) {
            overlay.ZOnlyFlag = zOnly == 1;
            Begin(view);
            GLfloat m[16];
            glGetFloatv(GL_MODELVIEW_MATRIX, m);
            ASSERT_EQ(MultiTextureOverlay::ChooseSet(m, overlay.ZOnlyFlag), zOnly ? 2 : c.Set);
            overlay.Render();
            glFinish();
            sets[zOnly] = BrightSpot();
        }
        overlay.ZOnlyFlag = false;
        ASSERT_GT(sets[1].Count, 20);
        EXPECT_NEAR(sets[0].X, sets[1].X, 1.5);
        EXPECT_NEAR(sets[0].Y, sets[1].Y, 1.5);
        EXPECT_NEAR(sets[0].Count, sets[1].Count, sets[1].Count * 0.3);
    }
}

// Window coordinates of every vertex drawn, collected in feedback mode, split into line and
// polygon vertices.
struct Feedback {
    std::vector<std::array<float, 3>> Lines;
    std::vector<std::array<float, 3>> Polygons;
};

Feedback Collect(const std::function<void()> &Draw)
{
    std::vector<GLfloat> buffer(1 << 16);
    glFeedbackBuffer(GLsizei(buffer.size()), GL_3D, buffer.data());
    glRenderMode(GL_FEEDBACK);
    Draw();
    const int n = glRenderMode(GL_RENDER);
    Feedback result;
    auto vertex = [&](int &i) {
        std::array<float, 3> v = {buffer[std::size_t(i)], buffer[std::size_t(i) + 1],
                                  buffer[std::size_t(i) + 2]};
        i += 3;
        return v;
    };
    for (int i = 0; i < n;) {
        const int token = int(buffer[std::size_t(i++)]);
        if (token == GL_LINE_TOKEN || token == GL_LINE_RESET_TOKEN) {
            result.Lines.push_back(vertex(i));
            result.Lines.push_back(vertex(i));
        } else if (token == GL_POLYGON_TOKEN) {
            const int count = int(buffer[std::size_t(i++)]);
            for (int k = 0; k < count; k++)
                result.Polygons.push_back(vertex(i));
        } else if (token == GL_PASS_THROUGH_TOKEN) {
            i++;
        } else {
            vertex(i); // point, bitmap and pixel tokens carry one vertex
        }
    }
    return result;
}

// The bounding box sits where the slices are at any depth scale and stack origin: seen from the
// side (z along the window's x), its end faces lie on the first and last slice.
TEST_F(Overlay, BoundingBoxFollowsTheDepthScale)
{
    auto stack = MakeStack(16, 12, 8, [](int, int, int) { return 255; });
    stack->OriginX = 3;
    stack->OriginY = 2;
    stack->OriginZ = 4;
    overlay.SetZScale(2.5f);
    ASSERT_TRUE(overlay.GenerateTextures(stack.get(), 1));
    overlay.CropZMin = 0.25f;
    overlay.CropZMax = 0.75f;
    auto side = [] {
        glTranslatef(10, 40, 0);
        glRotatef(90, 0, 1, 0); // model z -> window x
    };
    Begin(side);
    const Feedback slices = Collect([&] { overlay.Render(); });
    Begin(side);
    const Feedback box = Collect([&] { overlay.DrawBoundingBox(); });
    ASSERT_FALSE(slices.Polygons.empty());
    ASSERT_FALSE(box.Lines.empty());
    auto range = [](const std::vector<std::array<float, 3>> &Points, int Axis) {
        float lo = 1e9f, hi = -1e9f;
        for (const auto &p : Points)
            lo = std::min(lo, p[std::size_t(Axis)]), hi = std::max(hi, p[std::size_t(Axis)]);
        return std::pair<float, float>(lo, hi);
    };
    const auto sliceZ = range(slices.Polygons, 0), boxZ = range(box.Lines, 0);
    // Slices 2 .. 5 of 8 at (s + 0.5 + origin z) x depth scale, shifted by the view's 10.
    EXPECT_NEAR(sliceZ.first, 10 + (2.5f + 4) * 2.5f, 0.01);
    EXPECT_NEAR(sliceZ.second, 10 + (5.5f + 4) * 2.5f, 0.01);
    EXPECT_NEAR(boxZ.first, sliceZ.first, 0.01);
    EXPECT_NEAR(boxZ.second, sliceZ.second, 0.01);
    const auto sliceY = range(slices.Polygons, 1), boxY = range(box.Lines, 1);
    EXPECT_NEAR(boxY.first, sliceY.first, 0.01);
    EXPECT_NEAR(boxY.second, sliceY.second, 0.01);
}

TEST_F(Overlay, CropCentreInStackCoordinates)
{
    auto stack = MakeStack(100, 60, 10, [](int, int, int) { return 0; });
    stack->OriginX = 5;
    stack->OriginY = 7;
    stack->OriginZ = 2.5f;
    EXPECT_EQ(overlay.CropCentre(0), 0.0f); // no stack yet
    overlay.Stack = stack.get();
    overlay.CropXMin = 0.2f;
    overlay.CropXMax = 0.6f;
    overlay.CropZMin = 0.5f;
    EXPECT_NEAR(overlay.CropCentre(0), 45, 1e-4);
    EXPECT_NEAR(overlay.CropCentre(1), 37, 1e-4);
    EXPECT_NEAR(overlay.CropCentre(2), 10, 1e-4);
    EXPECT_EQ(overlay.CropCentre(3), 0.0f);
}

// Cancel in the progress dialog, in whichever set it comes, leaves no texture behind.
TEST_F(Overlay, CancelLeavesNoTextures)
{
    auto stack = MakeStack(30, 20, 8, [](int x, int, int) { return x * 8; });
    struct Case {
        int ZOnly;
        int CancelAtCall; // 1-based progress call that answers Cancel
    };
    // The z set (8) comes first, then x (30) and y (20).
    const Case cases[] = {{0, 3}, {0, 8 + 5}, {0, 8 + 30 + 7}, {1, 4}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.CancelAtCall);
        int calls = 0;
        bool armed = false;
        std::vector<std::string> texts;
        overlay.Progress = StackLoadCallback([&](const AnsiString &Text, float Done, bool *Cancel) {
            ASSERT_NE(Cancel, nullptr);
            EXPECT_GE(Done, 0.0f);
            EXPECT_LT(Done, 1.0f);
            texts.push_back(Text);
            if (++calls == c.CancelAtCall && armed)
                *Cancel = true;
        });
        ASSERT_TRUE(overlay.GenerateTextures(stack.get(), 0)); // textures from before
        armed = true;
        texts.clear();
        calls = 0;
        EXPECT_FALSE(overlay.GenerateTextures(stack.get(), c.ZOnly));
        EXPECT_EQ(calls, c.CancelAtCall);
        EXPECT_EQ(texts.front(), c.ZOnly ? "Generating texture 1 of 8" : "Generating texture 1 of 58");
        EXPECT_EQ(LiveTextures(), 0);
    }
    EXPECT_TRUE(messages.Texts.empty());
}

TEST_F(Overlay, TextureBeyondTheLimitIsRefused)
{
    auto stack = MakeStack(100, 60, 10, [](int, int, int) { return 0; });
    overlay.MaxTextureSize = 64;
    EXPECT_FALSE(overlay.GenerateTextures(stack.get(), 0));
    EXPECT_EQ(LiveTextures(), 0);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_THAT(messages.Texts[0], testing::HasSubstr("128 x 64")); // the z set, measured first
    EXPECT_THAT(messages.Texts[0], testing::HasSubstr("at most 64 x 64"));
    overlay.MaxTextureSize = 128;
    EXPECT_TRUE(overlay.GenerateTextures(stack.get(), 0));
}

// A limit that claims more than OpenGL takes: the upload fails, and the error is reported
// instead of leaving blank slices behind.
TEST_F(Overlay, OpenGLErrorIsReported)
{
    GLint real = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &real);
    auto stack = MakeStack(real * 2, 1, 1, [](int, int, int) { return 255; });
    overlay.MaxTextureSize = real * 4;
    EXPECT_FALSE(overlay.GenerateTextures(stack.get(), 1));
    EXPECT_EQ(LiveTextures(), 0);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_THAT(messages.Texts[0], testing::HasSubstr("OpenGL reported an error (invalid value)"));
    EXPECT_EQ(glGetError(), GLenum(GL_NO_ERROR));
}

// Once the stack is detached (before the stack is deleted) nothing reads it any more.
TEST_F(Overlay, DetachedStackIsNeverRead)
{
    auto stack = MakeStack(16, 16, 4, [](int, int, int) { return 255; });
    ASSERT_TRUE(overlay.GenerateTextures(stack.get(), 0));
    overlay.FreeTextures();
    overlay.DetachStack();
    stack.reset();
    Begin();
    overlay.Render();
    overlay.DrawBoundingBox();
    glFinish();
    EXPECT_EQ(GL->PixelAt(8, 8), 0x0000FFu);
    EXPECT_EQ(overlay.CropCentre(0), 0.0f);
    EXPECT_EQ(overlay.ZSet->Stack, nullptr);
    EXPECT_EQ(overlay.XSet->View.Stack, nullptr);
}

TEST_F(Overlay, NoStackOrNoSlices)
{
    SerialStack empty;
    EXPECT_FALSE(overlay.GenerateTextures(nullptr, 0));
    EXPECT_FALSE(overlay.GenerateTextures(&empty, 0));
    EXPECT_EQ(LiveTextures(), 0);
    Begin();
    overlay.Render();
    glFinish();
    EXPECT_EQ(GL->PixelAt(8, 8), 0x0000FFu);
}

// ---- the memory budget, slices that cannot be read, refused textures, progress ----

using testsupport::BudgetScope;

constexpr std::int64_t MB = 1 << 20;

// A stack of Pages deflate pages of Side x Side read from one TIFF file: all read at once within
// the budget, on first use beyond it.
std::unique_ptr<SerialStack> DeflateStack(const testsupport::TempDir &Dir, int Pages, int Side)
{
    const std::string file =
        Dir.File("deflate" + std::to_string(Pages) + "x" + std::to_string(Side) + ".tif");
    if (!testsupport::WriteGreyDeflatePages(file, Pages, std::uint32_t(Side)))
        return nullptr;
    auto stack = std::make_unique<SerialStack>();
    if (!stack->LoadStack(file, false) || !stack->LoadAllBitmaps())
        return nullptr;
    return stack;
}

const char *BothCures =
    "\"Only slice in Z axis\" (Overlay > Options) or Halve stack size (Options > Stack) makes "
    "the textures smaller.";
const char *HalveCures = "Halve stack size (Options > Stack) makes the textures smaller.";

// A stack made in memory of one slice of each size given, in order.
std::unique_ptr<SerialStack> StackOfSizes(const std::vector<std::pair<int, int>> &Sizes)
{
    auto stack = std::make_unique<SerialStack>();
    for (const auto &[w, h] : Sizes) {
        auto image = std::make_unique<TFakeBitmap>(w, h, pf8bit);
        std::memset(image->Data, 200, std::size_t(image->RowBytes) * std::size_t(h));
        stack->AddEmptySlice()->SetImage(std::move(image));
    }
    return stack;
}

// One TIFF file of 8-bit grey pages of the sizes given, in order, one strip a page.
bool WritePagesOfSizes(const std::string &File, const std::vector<std::pair<int, int>> &Sizes)
{
    TIFF *tif = TIFFOpen(File.c_str(), "w");
    if (!tif)
        return false;
    bool ok = true;
    for (const auto &[w, h] : Sizes) {
        testsupport::SetTiffPageFields(tif, {std::uint32_t(w), std::uint32_t(h), 8, 1, 0, std::uint32_t(h)});
        std::vector<unsigned char> row(std::size_t(w), 200);
        for (int y = 0; ok && y < h; y++)
            ok = TIFFWriteScanline(tif, row.data(), std::uint32_t(y), 0) == 1;
        ok = ok && TIFFWriteDirectory(tif);
    }
    TIFFClose(tif);
    return ok;
}

// 16 slices of 512 x 512 (4 MB): 16 MB of textures for each set, one texture of 1 MB staged.
// Beside it, across z only, slices made in memory of two sizes: 64 x 64 (a texture of 16 KB),
// then three of 40 x 30 (8 KB each): 40 KB of textures, 16 KB staged, 7696 bytes of slices. And
// the pages of one file, read on first use, of equal pixels but other sides than the first's:
// 100 x 60 (a texture of 128 x 64, 32 KB), then two of 75 x 80 (128 x 128, 64 KB each): 160 KB,
// 64 KB staged, 18000 bytes of slices; the other way round, 75 x 80 then two of 100 x 60: 128 KB,
// 64 KB staged. All beside the 4 MB of the other stack.
TEST_F(Overlay, TexturesAreMeasuredAgainstTheBudget)
{
    testsupport::TempDir dir;
    std::unique_ptr<SerialStack> stack;
    {
        BudgetScope loading(64 * MB);
        stack = DeflateStack(dir, 16, 512);
    }
    ASSERT_TRUE(stack);
    ASSERT_FALSE(stack->LoadDeferred());
    ASSERT_EQ(SliceMemoryHeld(), 4 * MB);
    using Sizes = std::vector<std::pair<int, int>>;
    const Sizes twoSizes = {{64, 64}, {40, 30}, {40, 30}, {40, 30}};
    const Sizes wideFirst = {{100, 60}, {75, 80}, {75, 80}}, tallFirst = {{75, 80}, {100, 60}, {100, 60}};
    struct Case {
        const Sizes *Slices; // NULL: the 16 slices of 512 x 512
        bool InFile;         // the pages of one file read on first use, else slices made in memory
        std::int64_t Budget;
        int ZOnly;
        bool Made;
        std::int64_t Textures; // made: their bytes
        std::string Message;   // refused
    };
    auto refused = [](const char *Textures, const char *Budget, const char *Cures) {
        return std::string("The image stack overlay would take ") + Textures +
               " of textures; with the 4.0 MB of image slices that is more than the " + Budget +
               " this machine can safely hold at once, so the overlay was not made. " + Cures;
    };
    constexpr std::int64_t twoSized = 4 * MB + 7696 + (40 << 10) + (16 << 10); // slices, textures, staged
    constexpr std::int64_t wide = 4 * MB + 18000 + (160 << 10) + (64 << 10);
    constexpr std::int64_t tall = 4 * MB + 18000 + (128 << 10) + (64 << 10);
    const Case cases[] = {
        {nullptr, false, 256 * MB, 0, true, 48 * MB, ""},
        {nullptr, false, 48 * MB + 4 * MB + MB, 0, true, 48 * MB, ""}, // exactly the budget
        {nullptr, false, 48 * MB + 4 * MB + MB - 1, 0, false, 0, refused("48.0 MB", "53.0 MB", BothCures)},
        {nullptr, false, 32 * MB, 0, false, 0, refused("48.0 MB", "32.0 MB", BothCures)},
        {nullptr, false, 32 * MB, 1, true, 16 * MB, ""},
        {nullptr, false, 16 * MB, 1, false, 0, refused("16.0 MB", "16.0 MB", HalveCures)},
        {&twoSizes, false, twoSized, 1, true, 40 << 10, ""},
        {&twoSizes, false, twoSized - 1, 1, false, 0, refused("40.0 KB", "4.1 MB", HalveCures)},
        {&wideFirst, true, wide, 1, true, 160 << 10, ""},
        {&wideFirst, true, wide - 1, 1, false, 0, refused("160.0 KB", "4.2 MB", HalveCures)},
        {&tallFirst, true, tall, 1, true, 128 << 10, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Budget << " z only " << c.ZOnly << " slices "
                                        << (c.Slices ? c.Slices->size() : 0) << " in a file " << c.InFile);
        ASSERT_TRUE(overlay.GenerateTextures(stack.get(), 1)); // textures from before, within the default
        std::unique_ptr<SerialStack> rowStack;
        if (c.Slices && c.InFile) {
            const std::string file = dir.File("sides.tif");
            ASSERT_TRUE(WritePagesOfSizes(file, *c.Slices));
            rowStack = std::make_unique<SerialStack>();
            BudgetScope opening(1); // measured as it opens, read on first use
            ASSERT_TRUE(rowStack->LoadStack(file, false));
            rowStack->LoadAllBitmaps();
            ASSERT_TRUE(rowStack->LoadDeferred());
        } else if (c.Slices) {
            rowStack = StackOfSizes(*c.Slices);
        }
        SerialStack *of = rowStack ? rowStack.get() : stack.get();
        BudgetScope budget(c.Budget);
        messages.Texts.clear();
        EXPECT_EQ(overlay.GenerateTextures(of, c.ZOnly), c.Made);
        if (c.Made) {
            EXPECT_TRUE(messages.Texts.empty());
            EXPECT_EQ(overlay.GetTextureBytes(), c.Textures);
            EXPECT_EQ(LiveTextures(), c.Slices ? int(c.Slices->size()) : c.ZOnly ? 16 : 16 + 512 + 512);
        } else {
            ASSERT_EQ(messages.Texts.size(), 1u);
            EXPECT_EQ(messages.Texts[0], c.Message);
            EXPECT_EQ(overlay.GetTextureBytes(), 0);
            EXPECT_EQ(LiveTextures(), 0); // nor any of the generation before
        }
        overlay.FreeTextures();
        overlay.DetachStack(); // the row's own stack goes with the row
    }
}

// 48 slices of 2048 x 2048 (192 MB, read on first use under 64 MB) would make 2.8 GB of
// textures: refused before any is made, so what the process holds grows by little beyond the
// slice it reads for the size. Should a texture be made after all, the progress callback stops the
// generation once the process has grown past twice the budget. Neither the z set alone (768
// MB) nor the halved stack (192 MB across z alone) would fit: the message advises neither.
TEST_F(Overlay, AStackBeyondTheBudgetIsRefusedBeforeAnyTexture)
{
    constexpr std::int64_t Budget = 64 * MB;
    testsupport::TempDir dir;
    BudgetScope budget(Budget);
    auto stack = DeflateStack(dir, 48, 2048);
    ASSERT_TRUE(stack);
    ASSERT_TRUE(stack->LoadDeferred());
    messages.Texts.clear();
    const testsupport::HeldMemory memory;
    int calls = 0;
    overlay.Progress = StackLoadCallback([&](const AnsiString &, float, bool *Cancel) {
        calls++;
        if (Cancel && memory.PeakGrowth() > 2 * Budget)
            *Cancel = true;
    });
    EXPECT_FALSE(overlay.GenerateTextures(stack.get(), 0));
    EXPECT_EQ(calls, 0);
    EXPECT_LT(memory.PeakGrowth(), Budget);
    EXPECT_EQ(overlay.GetTextureBytes(), 0);
    EXPECT_EQ(LiveTextures(), 0);
    ASSERT_EQ(messages.Texts.size(), 1u);
    EXPECT_EQ(messages.Texts[0],
              "The image stack overlay would take 2.8 GB of textures; with the 192.0 MB of image "
              "slices that is more than the 64.0 MB this machine can safely hold at once, so the "
              "overlay was not made.");
    EXPECT_LE(SliceMemoryHeld(), Budget);
}

// The refusal advises only what would make the overlay fit: the z set alone, the halved stack,
// both together, or nothing. In bytes, as textures + the largest staged + slices:
// 1 x 256 x 17: all sets 82944 + 32768 + 4352, the z set 17408 + 1024 + 4352, halved all sets
//   41472 + 16384 + 2176, halved the z set 8704 + 512 + 2176 (a side of one pixel stays whole,
//   so halving does little and the reslices are wide);
// 64 x 64 x 8: all sets 393216 + 16384 + 32768, the z set 131072 + 16384 + 32768, halved all
//   sets 98304 + 4096 + 8192;
// a 1 x 1 first page and three of 64 x 64: all sets 49188 + 16384 + 12289, the z set 49156 +
//   16384 + 12289, halved all sets 12324 + 4096 + 3073, halved the z set 12292 + 4096 + 3073
//   (each page halved along its own sides: 32 x 32).
TEST_F(Overlay, ARefusalAdvisesOnlyWhatWouldFit)
{
    const char *ZCure = "\"Only slice in Z axis\" (Overlay > Options) makes the textures smaller.";
    const char *TogetherCure = "\"Only slice in Z axis\" (Overlay > Options) and Halve stack size "
                               "(Options > Stack) together make the textures small enough.";
    using Sizes = std::vector<std::pair<int, int>>;
    const Sizes oneWide(17, {1, 256}), square(8, {64, 64});
    const Sizes firstTiny = {{1, 1}, {64, 64}, {64, 64}, {64, 64}};
    struct Case {
        const Sizes &Slices;
        std::int64_t Budget;
        int ZOnly;
        std::string Refusal; // the figures of the message
        const char *Cure;    // NULL: none
    };
    const Case cases[] = {
        {oneWide, 22784, 0,
         "81.0 KB of textures; with the 4.2 KB of image slices that is more than the 22.2 KB", ZCure},
        {oneWide, 22783, 0,
         "81.0 KB of textures; with the 4.2 KB of image slices that is more than the 22.2 KB", TogetherCure},
        {oneWide, 11392, 0,
         "81.0 KB of textures; with the 4.2 KB of image slices that is more than the 11.1 KB", TogetherCure},
        {oneWide, 11391, 0,
         "81.0 KB of textures; with the 4.2 KB of image slices that is more than the 11.1 KB", nullptr},
        {oneWide, 11392, 1,
         "17.0 KB of textures; with the 4.2 KB of image slices that is more than the 11.1 KB", HalveCures},
        {oneWide, 11391, 1,
         "17.0 KB of textures; with the 4.2 KB of image slices that is more than the 11.1 KB", nullptr},
        {square, 180224, 0,
         "384.0 KB of textures; with the 32.0 KB of image slices that is more than the 176.0 KB", BothCures},
        {square, 180223, 0,
         "384.0 KB of textures; with the 32.0 KB of image slices that is more than the 176.0 KB", HalveCures},
        {firstTiny, 19461, 0,
         "48.0 KB of textures; with the 12.0 KB of image slices that is more than the 19.0 KB", TogetherCure},
        {firstTiny, 19460, 0,
         "48.0 KB of textures; with the 12.0 KB of image slices that is more than the 19.0 KB", nullptr},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << c.Slices.size() << " slices of " << c.Slices.back().first << " x "
                     << c.Slices.back().second << ", budget " << c.Budget << ", z only " << c.ZOnly);
        auto stack = StackOfSizes(c.Slices);
        BudgetScope budget(c.Budget);
        messages.Texts.clear();
        EXPECT_FALSE(overlay.GenerateTextures(stack.get(), c.ZOnly));
        ASSERT_EQ(messages.Texts.size(), 1u);
        EXPECT_EQ(messages.Texts[0],
                  "The image stack overlay would take " + c.Refusal +
                      " this machine can safely hold at once, so the overlay was not made." +
                      (c.Cure ? " " + std::string(c.Cure) : std::string()));
        EXPECT_EQ(LiveTextures(), 0);
        overlay.DetachStack();
    }
}

// Pages across z counted where their sides give no texture of their own, each at a budget that
// just holds the count and one byte below it (refused, with the count in the message):
// - beside two of 64 x 64, a page of 300 x 200 beyond a limit of 64: counted at the limit, 64 x 64
//   (48 KB of textures, 16 KB staged, 68192 bytes of slices), so the budget lets the generation
//   reach the page, which is refused for its size;
// - beside one of 64 x 64, a page unreadable when its stack first measured it and of 100 x 60
//   now: counted at four times its pixels (16 KB + 93.75 KB of textures, 93.75 KB staged, 10096
//   bytes of slices as their headers declare now), and then refused as changed since the measure.
TEST_F(Overlay, PagesBeyondTheLimitOrOfUnknownSidesAreCountedAtTheMostTheyCanTake)
{
    testsupport::TempDir dir;
    auto beyond = [] { return StackOfSizes({{64, 64}, {64, 64}, {300, 200}}); };
    auto unknown = [&dir] {
        auto stack = std::make_unique<SerialStack>();
        for (int i = 0; i < 2; i++) {
            const std::string file = dir.File("u" + std::to_string(i) + ".tif");
            EXPECT_TRUE(WritePagesOfSizes(file, {{64, 64}}));
            EXPECT_EQ(stack->AddSliceFile(file), 1);
        }
        testsupport::WriteFile(dir.File("u1.tif"), "II*\0not a page");
        stack->SliceBytes(); // the stack's first measure, as it opens
        EXPECT_TRUE(WritePagesOfSizes(dir.File("u1.tif"), {{100, 60}}));
        return stack;
    };
    const std::string tooLarge =
        "The image stack overlay cannot be made: its slices need textures of 512 x 256 "
        "texels, but this OpenGL takes textures of at most 64 x 64.";
    const std::string unreadable = "The image stack overlay cannot be made: slice 2 of 2 cannot be read.";
    const std::string wouldTake = "The image stack overlay would take ";
    struct Case {
        const char *Name;
        std::function<std::unique_ptr<SerialStack>()> Make;
        int Limit; // 0: OpenGL's
        std::int64_t Budget;
        std::string Said; // how the message starts
    };
    const Case cases[] = {
        {"beyond the limit", beyond, 64, 133728, tooLarge},
        {"beyond the limit", beyond, 64, 133727,
         wouldTake + "48.0 KB of textures; with the 66.6 KB of image slices that is more than the 130.6 KB"},
        {"unknown sides", unknown, 0, 218480, unreadable},
        {"unknown sides", unknown, 0, 218479,
         wouldTake + "109.8 KB of textures; with the 9.9 KB of image slices that is more than the 213.4 KB"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.Name << ", budget " << c.Budget);
        auto stack = c.Make();
        overlay.MaxTextureSize = c.Limit;
        BudgetScope budget(c.Budget);
        messages.Texts.clear();
        EXPECT_FALSE(overlay.GenerateTextures(stack.get(), 1));
        ASSERT_EQ(messages.Texts.size(), 1u);
        EXPECT_THAT(messages.Texts[0], testing::StartsWith(c.Said));
        EXPECT_EQ(LiveTextures(), 0);
        overlay.DetachStack();
    }
}

// Slices of their own files, read on first use: one that cannot be read, first, amid or last,
// ends the generation with one message (the loader's reason in it) and no texture left.
TEST_F(Overlay, ASliceThatCannotBeReadEndsTheGeneration)
{
    struct Case {
        int Broken;
        int ZOnly;
    };
    const Case cases[] = {{0, 0}, {3, 0}, {5, 0}, {3, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "slice " << c.Broken << " z only " << c.ZOnly);
        testsupport::TempDir dir;
        SerialStack stack;
        for (int i = 0; i < 6; i++) {
            const std::string file = dir.File("s" + std::to_string(i) + ".tif");
            ASSERT_TRUE(testsupport::WriteGreyDeflatePages(file, 1, 32));
            ASSERT_EQ(stack.AddSliceFile(file), 1);
        }
        auto source = MakeStack(32, 32, 2, [](int, int, int) { return 9; });
        ASSERT_TRUE(overlay.GenerateTextures(source.get(), 0)); // textures from before
        testsupport::WriteFile(dir.File("s" + std::to_string(c.Broken) + ".tif"), "II*\0not a page");
        messages.Texts.clear();
        EXPECT_FALSE(overlay.GenerateTextures(&stack, c.ZOnly));
        EXPECT_EQ(LiveTextures(), 0);
        EXPECT_EQ(overlay.GetTextureBytes(), 0);
        ASSERT_EQ(messages.Texts.size(), 1u);
        EXPECT_THAT(messages.Texts[0],
                    testing::StartsWith("The image stack overlay cannot be made: slice " +
                                        std::to_string(c.Broken + 1) + " of 6 cannot be read."));
        EXPECT_THAT(messages.Texts[0], testing::HasSubstr("s" + std::to_string(c.Broken) + ".tif"));
    }
}

// A set whose OpenGL refuses texture Refused (1-based, counted in this set) for want of memory,
// or whose memory runs out there (Throws).
class RefusingSet : public dataOverlayTextures
{
public:
    explicit RefusingSet(int Refused, bool Throws = false) : Refused(Refused), Throws(Throws) {}

protected:
    unsigned UploadTexture(int Width, int Height, const std::uint32_t *Texels) override
    {
        if (++Uploads == Refused) {
            if (Throws)
                throw std::bad_alloc();
            return GL_OUT_OF_MEMORY;
        }
        return dataOverlayTextures::UploadTexture(Width, Height, Texels);
    }

private:
    int Refused;
    bool Throws;
    int Uploads = 0;
};

// Records the messages of this thread and, while each is on screen, leaves no context current,
// as the 3D window's repaint during a message box does.
class ReleasingMessages final : public platform::MessageService
{
public:
    ReleasingMessages() : Before(platform::SetThreadMessageService(this)) {}
    ~ReleasingMessages() override { platform::SetThreadMessageService(Before); }
    ReleasingMessages(const ReleasingMessages &) = delete;
    ReleasingMessages &operator=(const ReleasingMessages &) = delete;

    void ShowMessage(const std::string &Text) override
    {
        Texts.push_back(Text);
        GL->Release();
    }
    int MessageDlg(const std::string &Text, TMsgDlgType, unsigned) override
    {
        ShowMessage(Text);
        return mrYes;
    }

    std::vector<std::string> Texts;

private:
    platform::MessageService *Before;
};

// OpenGL running out of memory for a texture of any set ends the generation with its message,
// and every texture made before, of that set and the others, is freed.
TEST_F(Overlay, ARefusedTextureEndsTheGeneration)
{
    auto stack = MakeStack(30, 20, 8, [](int x, int, int) { return x * 8; });
    struct Case {
        int Set; // 0 x, 1 y, 2 z
        int Refused;
        int Number; // counted over every set: z (8), x (30), y (20)
    };
    const Case cases[] = {{2, 1, 1}, {2, 5, 5}, {0, 30, 8 + 30}, {1, 11, 8 + 30 + 11}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << "set " << c.Set << " texture " << c.Refused);
        std::unique_ptr<dataOverlayTextures> &set = c.Set == 0   ? overlay.XSet
                                                    : c.Set == 1 ? overlay.YSet
                                                                 : overlay.ZSet;
        set->FreeTextures();
        set = std::make_unique<RefusingSet>(c.Refused);
        messages.Texts.clear();
        EXPECT_FALSE(overlay.GenerateTextures(stack.get(), 0));
        EXPECT_EQ(LiveTextures(), 0);
        EXPECT_EQ(overlay.GetTextureBytes(), 0);
        ASSERT_EQ(messages.Texts.size(), 1u);
        EXPECT_EQ(messages.Texts[0], "OpenGL reported an error (out of memory) while making texture " +
                                         std::to_string(c.Number) +
                                         " of 58 of the image stack overlay.  The overlay cannot be shown.");
        set = std::make_unique<dataOverlayTextures>();
    }
    EXPECT_TRUE(overlay.GenerateTextures(stack.get(), 0));
}

// A failure's message box lets a repaint release the context before the textures made so far
// are freed: the overlay makes it current again first, whichever set fails and however. The z
// set (8) comes first, then x (30) and y (20).
TEST_F(Overlay, TexturesMadeBeforeAFailureAreFreedAfterItsMessage)
{
    auto stack = MakeStack(30, 20, 8, [](int x, int, int) { return x * 8; });
    const std::string refused = "OpenGL reported an error (out of memory) while making texture ";
    const std::string noMemory = "There is not enough memory for the textures of the image stack overlay, so "
                                 "the overlay was not made.";
    struct Case {
        int Set; // 0 x, 1 y, 2 z
        int Refused;
        bool Throws;
        std::string Message;
    };
    const Case cases[] = {
        {0, 1, false, refused + "9 of 58 of the image stack overlay.  The overlay cannot be shown."},
        {1, 7, false, refused + "45 of 58 of the image stack overlay.  The overlay cannot be shown."},
        {2, 5, false, refused + "5 of 58 of the image stack overlay.  The overlay cannot be shown."},
        {1, 3, true, noMemory},
    };
    overlay.MakeContextCurrent = [] { GL->MakeCurrent(); };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "set " << c.Set << " texture " << c.Refused << " throws " << c.Throws);
        std::unique_ptr<dataOverlayTextures> &set = c.Set == 0   ? overlay.XSet
                                                    : c.Set == 1 ? overlay.YSet
                                                                 : overlay.ZSet;
        set = std::make_unique<RefusingSet>(c.Refused, c.Throws);
        {
            ReleasingMessages box;
            EXPECT_FALSE(overlay.GenerateTextures(stack.get(), 0));
            ASSERT_EQ(box.Texts.size(), 1u);
            EXPECT_EQ(box.Texts[0], c.Message);
        }
        GL->MakeCurrent(); // to count them, whatever the overlay left current
        EXPECT_EQ(LiveTextures(), 0);
        EXPECT_EQ(overlay.GetTextureBytes(), 0);
        set = std::make_unique<dataOverlayTextures>();
    }
    EXPECT_TRUE(messages.Texts.empty());
}

// The progress dialog's label and bar tell one story: texture k of all the sets' total at
// (k - 1) / total, counted on across the sets, even while the stack reads its slices and would
// report that to the same dialog.
TEST_F(Overlay, ProgressLabelAndBarAgree)
{
    testsupport::TempDir dir;
    const std::string file = dir.File("pages.tif");
    ASSERT_TRUE(testsupport::WriteGreyDeflatePages(file, 6, 40));
    SerialStack stack; // slices read on first use, during the generation
    ASSERT_TRUE(stack.LoadStack(file, false));
    struct Call {
        std::string Text;
        float Fraction;
    };
    std::vector<Call> calls;
    const StackLoadCallback dialog([&](const AnsiString &Text, float Fraction, bool *) {
        calls.push_back({Text, Fraction});
    });
    stack.Callback = dialog;
    overlay.Progress = dialog;
    for (int zOnly : {0, 1}) {
        SCOPED_TRACE(zOnly);
        calls.clear();
        ASSERT_TRUE(overlay.GenerateTextures(&stack, zOnly));
        const int total = zOnly ? 6 : 6 + 40 + 40;
        ASSERT_EQ(int(calls.size()), total);
        for (int k = 1; k <= total; k++) {
            const Call &call = calls[std::size_t(k - 1)];
            EXPECT_EQ(call.Text, "Generating texture " + std::to_string(k) + " of " + std::to_string(total));
            EXPECT_FLOAT_EQ(call.Fraction, float(k - 1) / float(total));
        }
        for (int i = 0; i < stack.SliceCount(); i++)
            stack.GetSlice(i)->UnloadImage(); // read again in the next round
    }
    // The stack reports its reading again once the overlay is made.
    calls.clear();
    ASSERT_NE(stack.GetBitmap(0), nullptr);
    ASSERT_FALSE(calls.empty());
    EXPECT_THAT(calls[0].Text, testing::StartsWith("Loading"));
}
} // namespace

int main(int argc, char **argv)
{
    testsupport::PrepareGLDriver();
    testing::InitGoogleTest(&argc, argv);
    TestGLContext context(Size, Size);
    GL = &context;
    if (!context.Available())
        std::fprintf(stderr, "OpenGL tests will be skipped: %s\n", context.Problem().c_str());
    return RUN_ALL_TESTS();
}
