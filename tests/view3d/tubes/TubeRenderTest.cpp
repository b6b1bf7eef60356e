// The tree's 3D drawing in a real OpenGL context: tubes and lines at the expected pixels and in
// the expected colours, highlights of selected nodes, and selection-mode picking by list index.
#include "GLContext.h"
#include "tests/support/GLTestPolicy.h"

#include "core/tree/Treehandlerlib.h"
#include "core/tree/Treerender3dlib.h"

#include <GL/gl.h>
#include <GL/glu.h>

#include <cstdlib>
#include <vector>

namespace
{
constexpr int Size = 128;
TestGLContext *GL = nullptr;

int Channel(unsigned Colour, int Shift)
{
    return int(Colour >> Shift & 0xFF);
}

// Each channel of Actual within Tolerance of Expected (0xRRGGBB).
testing::AssertionResult ColourNear(unsigned Actual, unsigned Expected, int Tolerance)
{
    for (int shift : {16, 8, 0})
        if (std::abs(Channel(Actual, shift) - Channel(Expected, shift)) > Tolerance)
            return testing::AssertionFailure() << std::hex << "0x" << Actual << " is not near 0x" << Expected;
    return testing::AssertionSuccess();
}

// The byte value of a 3D colour fraction.
unsigned Bytes(Vector3 C)
{
    auto b = [](float f) { return unsigned(f * 255 + 0.5f); };
    return b(C.x) << 16 | b(C.y) << 8 | b(C.z);
}

class TubeRender : public testing::Test
{
protected:
    void SetUp() override
    {
        if (!GL->Available())
            ARBOLYX_GL_UNAVAILABLE(GL->Problem());
        // An L of two tubes of radius 6 from a root at (16, 40): along x to (112, 40) (type 3)
        // and along y to (16, 112) (type 2).
        root = tree.AddNode(16, 40, 0, 6, nullptr);
        along = tree.AddNode(112, 40, 0, 6, root);
        up = tree.AddNode(16, 112, 0, 6, root);
        root->Type = 1;
        along->Type = 3;
        up->Type = 2;
    }

    // Lighting as the 3D window sets it, reduced to a white light from the viewer without
    // specular or ambient parts, so a surface facing the viewer shows its plain diffuse colour.
    void Light()
    {
        const GLfloat position[] = {0, 0, 1, 0}, white[] = {1, 1, 1, 1}, none[] = {0, 0, 0, 1};
        glEnable(GL_LIGHTING);
        glEnable(GL_LIGHT0);
        glLightfv(GL_LIGHT0, GL_POSITION, position);
        glLightfv(GL_LIGHT0, GL_DIFFUSE, white);
        glLightfv(GL_LIGHT0, GL_SPECULAR, none);
        glLightfv(GL_LIGHT0, GL_AMBIENT, none);
        glLightModelfv(GL_LIGHT_MODEL_AMBIENT, none);
    }

    void Render(int Mode)
    {
        tree.BuildTubes();
        GL->Begin();
        if (Mode == 0)
            Light();
        else
            glDisable(GL_LIGHTING);
        tree.DrawTree3D(Mode, false);
        glFinish();
    }

    // The names of the tubes under the pixel (X, Y), in selection mode.
    std::vector<unsigned> Pick(int X, int Y)
    {
        tree.BuildTubes();
        GL->Begin();
        GLuint buffer[256];
        glSelectBuffer(256, buffer);
        glRenderMode(GL_SELECT);
        glInitNames();
        glPushName(0);
        glMatrixMode(GL_PROJECTION);
        glLoadIdentity();
        GLint viewport[4] = {0, 0, Size, Size};
        gluPickMatrix(X + 0.5, Y + 0.5, 2, 2, viewport);
        glOrtho(0, Size, 0, Size, -100, 100);
        glMatrixMode(GL_MODELVIEW);
        tree.DrawTree3D(0, true);
        const GLint hits = glRenderMode(GL_RENDER);
        std::vector<unsigned> names;
        const GLuint *record = buffer;
        for (GLint h = 0; h < hits; h++) {
            const GLuint count = record[0];
            for (GLuint n = 0; n < count; n++)
                names.push_back(record[3 + n]);
            record += 3 + count;
        }
        return names;
    }

    TreeHandler tree;
    TreeOverlay *root = nullptr, *along = nullptr, *up = nullptr;
};
} // namespace

TEST_F(TubeRender, TubesShowTheirTypeColoursWhereTheyLie)
{
    Render(0);
    const unsigned blue = Bytes(TreeHandler::TypeColourGL(3)), cyan = Bytes(TreeHandler::TypeColourGL(2));
    EXPECT_TRUE(ColourNear(GL->PixelAt(64, 40), blue, 12));
    EXPECT_TRUE(ColourNear(GL->PixelAt(16, 80), cyan, 12));
    // Inside the radius the surface turns away from the light: darker, but still the tube.
    const unsigned side = GL->PixelAt(64, 44);
    EXPECT_GT(Channel(side, 0), 60);
    EXPECT_LT(Channel(side, 0), Channel(GL->PixelAt(64, 40), 0));
    for (auto [x, y] : {std::pair{64, 48}, {64, 32}, {64, 100}, {24, 80}, {120, 120}})
        EXPECT_EQ(GL->PixelAt(x, y), 0u) << x << "," << y;
}

TEST_F(TubeRender, MinimumRadiusWidensThinTubes)
{
    along->Radius() = 1;
    root->Radius() = 1;
    Render(0);
    EXPECT_EQ(GL->PixelAt(64, 46), 0u);
    tree.SetMinimumRadius(10);
    Render(0);
    EXPECT_NE(GL->PixelAt(64, 46), 0u);
    EXPECT_EQ(GL->PixelAt(64, 52), 0u);
}

TEST_F(TubeRender, SelectedTubeIsReplacedByItsHighlight)
{
    along->State = 2;
    Render(0);
    // The white centre line (width 2) instead of the tube...
    const unsigned centre[] = {GL->PixelAt(64, 39), GL->PixelAt(64, 40)};
    EXPECT_TRUE(centre[0] == 0xFFFFFF || centre[1] == 0xFFFFFF) << std::hex << centre[0] << " " << centre[1];
    EXPECT_EQ(GL->PixelAt(64, 44), 0u);
    // ...and the magenta ring round the node, seen edge-on as a line across x = 112.
    const unsigned ring[] = {GL->PixelAt(111, 44), GL->PixelAt(112, 44)};
    EXPECT_TRUE(ColourNear(ring[0], 0xCC00CC, 2) || ColourNear(ring[1], 0xCC00CC, 2))
        << std::hex << ring[0] << " " << ring[1];
    // The unselected tube is still drawn.
    EXPECT_TRUE(ColourNear(GL->PixelAt(16, 80), Bytes(TreeHandler::TypeColourGL(2)), 12));
}

TEST_F(TubeRender, LinesInTypeColoursAndLighterInAnaglyphMode)
{
    struct Case {
        int Flags;
        unsigned Expected;
    } cases[] = {
        {0, Bytes(TreeHandler::TypeColourGL(3))},
        {8, Bytes(MakeVector3(0.6f, 0.6f, 255.0f / 256))},
    };
    for (const Case &c : cases) {
        tree.Flags = c.Flags;
        Render(1);
        const unsigned line[] = {GL->PixelAt(64, 40), GL->PixelAt(64, 39)};
        EXPECT_TRUE(ColourNear(line[0], c.Expected, 2) || ColourNear(line[1], c.Expected, 2))
            << "flags " << c.Flags << std::hex << ": " << line[0] << " " << line[1];
        EXPECT_EQ(GL->PixelAt(64, 44), 0u);
    }
}

TEST_F(TubeRender, PickingNamesTheTubeByListIndexSelectedOrNot)
{
    struct Case {
        int X, Y;
        std::vector<unsigned> Names;
    } cases[] = {
        {64, 40, {1}},
        {16, 90, {2}},
        {64, 90, {}},
    };
    for (int selected : {0, 2}) {
        along->State = selected;
        up->State = selected;
        for (const Case &c : cases)
            EXPECT_EQ(Pick(c.X, c.Y), c.Names) << c.X << "," << c.Y << " state " << selected;
    }
}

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
