// The 3D window's volume overlay and picking, in an off-screen OpenGL context (under a virtual X
// server when there is no display: the program starts itself again through xvfb-run).
//
// - Texture generation of the three slice sets for a 512 x 512 x 100 stack, warm and on first
//   use (a fresh overlay, the first generation of the process), against a plain copy of the
//   stack's voxels (the floor: every voxel must be read once per set).
// - The same generation under a memory budget that just holds it (the textures are measured
//   against it before any is made), against the raw glTexImage2D uploads of textures of the
//   same sizes and count, the bytes made beforehand (the floor: what OpenGL takes to copy them).
// - The frame time of a 512 x 512 drawing area with the overlay on (100 translucent slices of
//   the z set, looking down z, and the x set at a 60-degree turn) against the same frame
//   without the overlay.
// - The latency of one pick at 10^4 nodes (selection-mode drawing of the tubes), with the tubes
//   as they are and with the rebuild that skeleton mode needs, against the plain alternative of
//   projecting every node on the processor and taking the nearest to the cursor.
#include "GLContext.h"
#include "bench/BenchTree.h"
#include "tests/support/SilentMessages.h"
#include "view3d/Dataoverlay3dlib.h"
#include "view3d/Interact3dlib.h"

#include <GL/gl.h>
#include <GL/glu.h>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <random>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int Area = 512;
TestGLContext *GL = nullptr;
testsupport::SilentMessages Silent;

std::unique_ptr<SerialStack> RandomStack(int W, int H, int N)
{
    std::mt19937 rng(99);
    auto stack = std::make_unique<SerialStack>();
    for (int z = 0; z < N; z++) {
        auto image = std::make_unique<TFakeBitmap>(W, H, pf8bit);
        for (int y = 0; y < H; y++) {
            unsigned char *row = image->Row(y);
            for (int x = 0; x < W; x += 4) {
                const unsigned v = unsigned(rng());
                std::memcpy(row + x, &v, std::min(4, W - x));
            }
        }
        stack->AddEmptySlice()->SetImage(std::move(image));
    }
    return stack;
}

SerialStack &Stack512()
{
    static auto stack = RandomStack(512, 512, 100);
    return *stack;
}

bool NeedGL(benchmark::State &State)
{
    if (GL && GL->Available())
        return true;
    State.SkipWithError(GL ? GL->Problem().c_str() : "no OpenGL context");
    return false;
}

// The 3D window's projection (a slight perspective) into the current projection matrix.
void WindowProjection(float Kept[16])
{
    glViewport(0, 0, Area, Area);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    glOrtho(-1.5, 1.5, -1.5, 1.5, -1.5, 8);
    gluLookAt(0, 0, 3, 0, 0, 0, 0, 1, 0);
    glGetFloatv(GL_PROJECTION_MATRIX, Kept);
    Kept[11] = -0.12f;
    glLoadMatrixf(Kept);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
}

void BM_BaselineVoxelCopy(benchmark::State &State)
{
    SerialStack &stack = Stack512();
    std::vector<unsigned char> copy(std::size_t(512) * 512 * 100);
    for (auto _ : State) {
        for (int z = 0; z < 100; z++)
            std::memcpy(copy.data() + std::size_t(z) * 512 * 512, stack.GetBitmap(z)->Data, 512 * 512);
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
    }
    State.SetBytesProcessed(State.iterations() * std::int64_t(copy.size()));
}
BENCHMARK(BM_BaselineVoxelCopy)->Unit(benchmark::kMillisecond);

// What the three sets of Stack512 take: 100 textures of 512 x 512, 512 of 128 x 512 and 512 of
// 512 x 128, four bytes a texel; with the slices and one staged texture, the budget that holds them.
struct TextureShape {
    int Count, Width, Height;
};
constexpr TextureShape ThreeSets[] = {{100, 512, 512}, {512, 128, 512}, {512, 512, 128}};
constexpr std::int64_t ThreeSetsBytes = 4 * (100 * 512 * 512 + 2 * 512 * 128 * 512);
constexpr std::int64_t JustEnough = ThreeSetsBytes + 4 * 512 * 512 + 512 * 512 * 100;

struct BudgetScope {
    explicit BudgetScope(std::int64_t Bytes) { SetStackMemoryBudget(Bytes); }
    ~BudgetScope() { SetStackMemoryBudget(-1); }
};

// The first generation of the process, with a fresh overlay: must run before the warm one.
void BM_GenerateFirstUse(benchmark::State &State)
{
    if (!NeedGL(State))
        return;
    SerialStack &stack = Stack512();
    const BudgetScope budget(JustEnough); // measured against a budget that just holds it
    for (auto _ : State) {
        MultiTextureOverlay overlay;
        if (!overlay.GenerateTextures(&stack, 0))
            State.SkipWithError("generation failed");
        State.PauseTiming();
        overlay.FreeTextures();
        State.ResumeTiming();
    }
    State.SetBytesProcessed(State.iterations() * std::int64_t(512) * 512 * 100);
}
BENCHMARK(BM_GenerateFirstUse)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_GenerateWithinBudget(benchmark::State &State)
{
    if (!NeedGL(State))
        return;
    SerialStack &stack = Stack512();
    const BudgetScope budget(JustEnough);
    MultiTextureOverlay overlay;
    for (auto _ : State) {
        if (!overlay.GenerateTextures(&stack, 0) || overlay.GetTextureBytes() != ThreeSetsBytes)
            State.SkipWithError("generation refused or short");
    }
    overlay.FreeTextures();
    State.SetBytesProcessed(State.iterations() * ThreeSetsBytes);
    State.counters["texture MB"] = double(ThreeSetsBytes) / (1 << 20);
}
BENCHMARK(BM_GenerateWithinBudget)->Unit(benchmark::kMillisecond);

// The floor under generation: the same textures handed to OpenGL from bytes made beforehand,
// with nothing measured, mapped or checked.
void BM_BaselineRawUploads(benchmark::State &State)
{
    if (!NeedGL(State))
        return;
    std::vector<std::uint32_t> texels(std::size_t(512) * 512, 0x80402010u);
    std::vector<GLuint> names(100 + 512 + 512);
    for (auto _ : State) {
        glGenTextures(GLsizei(names.size()), names.data());
        std::size_t k = 0;
        for (const TextureShape &set : ThreeSets)
            for (int i = 0; i < set.Count; i++) {
                glBindTexture(GL_TEXTURE_2D, names[k++]);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
                glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
                glTexImage2D(GL_TEXTURE_2D, 0, 4, set.Width, set.Height, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                             texels.data());
            }
        glBindTexture(GL_TEXTURE_2D, 0);
        glFinish();
        State.PauseTiming();
        glDeleteTextures(GLsizei(names.size()), names.data());
        State.ResumeTiming();
    }
    State.SetBytesProcessed(State.iterations() * ThreeSetsBytes);
}
BENCHMARK(BM_BaselineRawUploads)->Unit(benchmark::kMillisecond);

void BM_GenerateThreeSets(benchmark::State &State)
{
    if (!NeedGL(State))
        return;
    SerialStack &stack = Stack512();
    MultiTextureOverlay overlay;
    for (auto _ : State)
        if (!overlay.GenerateTextures(&stack, 0))
            State.SkipWithError("generation failed");
    overlay.FreeTextures();
    State.SetBytesProcessed(State.iterations() * std::int64_t(512) * 512 * 100);
}
BENCHMARK(BM_GenerateThreeSets)->Unit(benchmark::kMillisecond);

void BM_GenerateZSetOnly(benchmark::State &State)
{
    if (!NeedGL(State))
        return;
    SerialStack &stack = Stack512();
    MultiTextureOverlay overlay;
    for (auto _ : State)
        if (!overlay.GenerateTextures(&stack, 1))
            State.SkipWithError("generation failed");
    overlay.FreeTextures();
    State.SetBytesProcessed(State.iterations() * std::int64_t(512) * 512 * 100);
}
BENCHMARK(BM_GenerateZSetOnly)->Unit(benchmark::kMillisecond);

// One frame: clear, the model transform turned by Degrees about y, the half turn about x, the
// zoom that fits the stack, the pan to its centre, then the overlay (when given).
void Frame(MultiTextureOverlay *Overlay, float Degrees)
{
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
    glEnable(GL_DEPTH_TEST);
    glLoadIdentity();
    glRotatef(Degrees, 0, 1, 0);
    glRotatef(180, 1, 0, 0);
    const float zoom = 3.0f / 512 * 0.95f;
    glScalef(zoom, zoom, zoom);
    glTranslatef(-256, -256, -50);
    if (Overlay)
        Overlay->Render();
    glFinish();
}

void FrameBench(benchmark::State &State, bool WithOverlay, float Degrees)
{
    if (!NeedGL(State))
        return;
    float projection[16];
    WindowProjection(projection);
    MultiTextureOverlay overlay;
    if (WithOverlay && !overlay.GenerateTextures(&Stack512(), 0)) {
        State.SkipWithError("generation failed");
        return;
    }
    for (auto _ : State)
        Frame(WithOverlay ? &overlay : nullptr, Degrees);
    overlay.FreeTextures();
}

void BM_BaselineFrameWithoutOverlay(benchmark::State &State)
{
    FrameBench(State, false, 0);
}
BENCHMARK(BM_BaselineFrameWithoutOverlay)->Unit(benchmark::kMillisecond);

void BM_FrameOverlayZSet(benchmark::State &State)
{
    FrameBench(State, true, 0);
}
BENCHMARK(BM_FrameOverlayZSet)->Unit(benchmark::kMillisecond);

void BM_FrameOverlayXSet(benchmark::State &State)
{
    FrameBench(State, true, 60);
}
BENCHMARK(BM_FrameOverlayXSet)->Unit(benchmark::kMillisecond);

struct PickScene {
    PickScene()
    {
        GrowTree(Tree, 10000, 2000);
        Tree.BuildTubes();
        WindowProjection(Projection);
        for (int i = 0; i < 16; i++)
            Transform[i] = i % 5 == 0 ? 1.0f : 0.0f;
        const float lo[3] = {0, 0, 0}, hi[3] = {2000, 2000, 60};
        FitExtents(lo, hi, Zoom, Pan);
        // Window points over nodes of the tree (and a few over nothing).
        std::mt19937 rng(5);
        for (int i = 0; i < 64; i++) {
            const TreeOverlay *node = Tree.Node(int(rng() % unsigned(Tree.NodeCount())));
            float x, y;
            Project(node, x, y);
            Points.push_back({int(x), int(y)});
        }
    }
    // A node's window position (pixels, y down) under the frame's matrices.
    void Project(const TreeOverlay *Node, float &X, float &Y) const
    {
        // model: half turn about x (y -> -y, z -> -z), zoom, pan; then the projection.
        const float mx = (Node->X() + Pan[0]) * Zoom, my = -(Node->Y() + Pan[1]) * Zoom,
                    mz = -(Node->Z() + Pan[2]) * Zoom;
        const float *p = Projection;
        const float cx = p[0] * mx + p[4] * my + p[8] * mz + p[12];
        const float cy = p[1] * mx + p[5] * my + p[9] * mz + p[13];
        const float cw = p[3] * mx + p[7] * my + p[11] * mz + p[15];
        X = (cx / cw + 1) * 0.5f * Area;
        Y = Area - (cy / cw + 1) * 0.5f * Area;
    }
    TreeHandler Tree;
    float Projection[16];
    float Transform[16];
    float Zoom = 1;
    float Pan[3] = {0, 0, 0};
    std::vector<std::pair<int, int>> Points;
};

void BM_Pick10kNodes(benchmark::State &State)
{
    if (!NeedGL(State))
        return;
    PickScene scene;
    std::size_t i = 0, hits = 0;
    for (auto _ : State) {
        const auto &p = scene.Points[i++ % scene.Points.size()];
        hits += PickTreeNode(&scene.Tree, p.first, p.second, scene.Projection, scene.Transform, scene.Zoom,
                             scene.Pan) != nullptr;
    }
    State.counters["hit fraction"] = double(hits) / double(std::max<std::size_t>(i, 1));
}
BENCHMARK(BM_Pick10kNodes)->Unit(benchmark::kMillisecond);

void BM_Pick10kNodesSkeletonised(benchmark::State &State)
{
    if (!NeedGL(State))
        return;
    PickScene scene;
    std::size_t i = 0;
    for (auto _ : State) {
        const auto &p = scene.Points[i++ % scene.Points.size()];
        scene.Tree.BuildTubes(); // skeleton mode leaves the tubes stale; picking rebuilds them
        benchmark::DoNotOptimize(PickTreeNode(&scene.Tree, p.first, p.second, scene.Projection,
                                              scene.Transform, scene.Zoom, scene.Pan));
    }
}
BENCHMARK(BM_Pick10kNodesSkeletonised)->Unit(benchmark::kMillisecond);

void BM_BaselineNearestProjectedNode(benchmark::State &State)
{
    PickScene scene;
    std::size_t i = 0;
    for (auto _ : State) {
        const auto &p = scene.Points[i++ % scene.Points.size()];
        const TreeOverlay *best = nullptr;
        float bestDistance = 1e30f;
        for (int n = 0; n < scene.Tree.NodeCount(); n++) {
            float x, y;
            scene.Project(scene.Tree.Node(n), x, y);
            const float d =
                (x - float(p.first)) * (x - float(p.first)) + (y - float(p.second)) * (y - float(p.second));
            if (d < bestDistance)
                bestDistance = d, best = scene.Tree.Node(n);
        }
        benchmark::DoNotOptimize(best);
    }
}
BENCHMARK(BM_BaselineNearestProjectedNode)->Unit(benchmark::kMillisecond);
} // namespace

int main(int argc, char **argv)
{
    // Without a display, run again under a virtual X server (once).
    if (!std::getenv("DISPLAY") && !std::getenv("ARBOLYX_BENCH_UNDER_XVFB")) {
        setenv("ARBOLYX_BENCH_UNDER_XVFB", "1", 1);
        std::vector<char *> args = {const_cast<char *>("xvfb-run"), const_cast<char *>("-a"),
                                    const_cast<char *>("-s"), const_cast<char *>("-screen 0 1280x1024x24")};
        static char self[4096];
        const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
        if (length > 0) {
            self[length] = 0;
            args.push_back(self);
        } else {
            args.push_back(argv[0]);
        }
        for (int i = 1; i < argc; i++)
            args.push_back(argv[i]);
        args.push_back(nullptr);
        execvp("xvfb-run", args.data());
        std::fprintf(stderr, "xvfb-run could not be started; the OpenGL benchmarks will be skipped\n");
    }
    platform::SetMessageService(&Silent);
    TestGLContext context(Area, Area);
    GL = &context;
    if (!context.Available())
        std::fprintf(stderr, "OpenGL benchmarks skipped: %s\n", context.Problem().c_str());
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    platform::SetMessageService(nullptr);
    return 0;
}
